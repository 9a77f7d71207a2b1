/*
 * Holds one pending text per thread; swapping it out leaves the slot empty.
 */
#include "audiofile/refusal.h"

namespace {
thread_local std::wstring noted;
} // namespace

void NoteRefusal(std::wstring reason) {
    if (noted.empty()) noted = std::move(reason);
}

std::wstring TakeRefusal() {
    std::wstring reason;
    reason.swap(noted);
    return reason;
}
