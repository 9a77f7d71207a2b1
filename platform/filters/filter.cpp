/*
 * Runs the grey filter by handing its picture to Monochrome.
 */
#include "platform/filters/filter.h"

#include "platform/filters/pixels.h"

namespace Filters {

void MonochromeFilter::ProcessEffect(QImage& picture) {
    Monochrome(picture);
}

} // namespace Filters
