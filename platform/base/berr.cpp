/*
 * Maps the numeric result codes to fixed English texts for display.
 */
#include "platform/base/berr.h"

namespace Berr {

// Returns string literals, so nothing is allocated or has to be freed, and the call still works
// when reporting code 7, out of memory. The numbers must stay in line with the Code enum in
// berr.h.
const wchar_t* Message(int code) noexcept {
    switch (code) {
    case 0:
        return L"Success";
    case 1:
        return L"The file cannot be created";
    case 2:
        return L"The file does not exist or cannot be opened";
    case 3:
        return L"Read error";
    case 4:
        return L"Write error";
    case 5:
        return L"Seek error";
    case 6:
        return L"Finalising or closing the output file failed";
    case 7:
        return L"Out of memory";
    case 8:
        return L"The file structure is damaged or inconsistent";
    case 9:
        return L"Rename failed";
    case 10:
        return L"The format changes inside the file";
    case 11:
        return L"The file holds no audio data";
    case 12:
        return L"Codec or conversion failure";
    case 15:
        return L"No module can read this file";
    case 16:
        return L"Bad or unsupported format parameters";
    case 17:
        return L"Cancelled";
    case 18:
        return L"Not supported";
    case 19:
        return L"Not open for this operation";
    // Also covers Unknown (23) and the numbers the enum leaves unused, such as 13 and 14, so the
    // result is never null.
    default:
        return L"Unknown error";
    }
}

} // namespace Berr
