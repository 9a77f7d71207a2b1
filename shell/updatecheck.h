#pragma once
// The update check: about once every 20 days, when the user allows it, the program asks the
// update server whether a newer version exists and offers the release page. The request runs
// on its own thread (platform/http); the idle work starts it and polls it.
//
// The server's base address is the "Options" value "UpdateServer" (default
// https://clipmere.org); the query is "/cmupdatecheck.php?ver=" + BuildQueryValue, the reply's
// first line is the newest version and the rest a message; the release page is
// "/cmrelease.php". UI thread only.
#include <cstdint>
#include <string>

class TCMMainForm;
struct HttpOptions;

// 16 characters: character i stands for bits 4i .. 4i + 3 (least significant first).
[[nodiscard]] std::wstring EncodeQueryValue(uint64_t value);
// The 29-character query value of a version text ("1.12"), install time and run count (limited
// to 0xFFFFF).
[[nodiscard]] std::wstring BuildQueryValue(const std::wstring& version, int64_t installTime,
                                           int64_t usageCount);
// Whether a reply's first line names a version newer than `current`: the texts compare
// character by character ("1.1" is newer than "1.05", "1.10" is not newer than "1.9"), as the
// update page writes its versions. Surrounding blanks and a carriage return are not part of
// the version; a line that is not digits and dots (an error or login page) names none.
[[nodiscard]] bool NamesNewerVersion(const std::wstring& line, const std::wstring& current);

// The server's base address without a trailing "/".
[[nodiscard]] std::wstring UpdateServer();
// Network limits of the request; tests add a trusted certificate through SetUpdateCaFile.
[[nodiscard]] HttpOptions UpdateHttpOptions();
void SetUpdateCaFile(const std::string& path);

// Seconds after the last check when the next one is due (more than 20 days).
inline constexpr int64_t kUpdateInterval = 1'728'001;

// Starts a request when checking is on, due and none runs (stores "UpdateCheck" := now).
void CheckForUpdate(TCMMainForm& form);
[[nodiscard]] bool UpdateRequestDone(const TCMMainForm& form);
// Reads and frees the finished request; offers the release page when the reply names a newer
// version. Every failure is silent.
void HandleUpdateReply(TCMMainForm& form);
