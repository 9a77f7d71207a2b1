/*
 * Forwards page and configuration requests to function pointers kept in one process-wide record;
 * while a pointer is null, its request gives null, false or no action.
 */
#include "audiofile/pages.h"

namespace {
// Built on first call, so makers can be installed even during another unit's static
// initialisation.
AudioPageMakers& Makers() {
    static AudioPageMakers makers;
    return makers;
}
} // namespace

Bbase::Page::~Page() = default;

void SetAudioPageMakers(const AudioPageMakers& makers) {
    Makers() = makers;
}

Bbase::Page* NewRawPage(BXAudio* owner, Bbase::Page** slot, RawFormat& format) {
    return Makers().newRawPage ? Makers().newRawPage(owner, slot, &format) : nullptr;
}

Bbase::Page* NewMP3Page(BXAudio* owner, Bbase::Page** slot, Mp3Settings& settings) {
    return Makers().newMp3Page ? Makers().newMp3Page(owner, slot, &settings) : nullptr;
}

void UpdatePageControls(Bbase::Page* page) {
    if (page && Makers().updateControls) Makers().updateControls(page);
}

bool ConfigureAudioLibrary(void* parent) {
    return Makers().configure ? Makers().configure(static_cast<QWidget*>(parent)) : false;
}
