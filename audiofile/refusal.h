#pragma once
// Why a file was refused. A module that recognises a file but cannot decode it notes the reason
// here while it is probed; the manager hands it on with the refusal, so the user reads "Wave
// format tag 0x1234 is not supported" rather than a bare "no module can read this file".
// The note is per thread: probes of different files on different threads do not mix.
#include <string>

// Keeps the first reason noted since the last TakeRefusal.
void NoteRefusal(std::wstring reason);
// The reason noted on this thread (empty when none), forgotten afterwards.
std::wstring TakeRefusal();
