/*
 * Holds a bare pointer to the installed host, which must be replaced or cleared before that host
 * dies.
 */
#include "playback/ui/recorder_host.h"

RecorderHost::~RecorderHost() = default;

namespace {
RecorderHost quietHost;
RecorderHost* installed = nullptr;
} // namespace

void SetRecorderHost(RecorderHost* host) noexcept {
    installed = host;
}

RecorderHost& GetRecorderHost() noexcept {
    return installed ? *installed : quietHost;
}
