/*
 * Asks a server, at most once per run, whether a newer version exists. CheckForUpdate sends the
 * version, install time and run count packed into one query value, and parks the request in the
 * form. UpdateRequestDone is then polled, and HandleUpdateReply must follow only once it returns
 * true, since it uses the request without a null check. The form's UpdateCheckTime and
 * UpdateRequest carry the state between these calls.
 */
#include "shell/updatecheck.h"

#include "audiofile/settings.h"
#include "platform/base/text.h"
#include "platform/http/simplehttp.h"
#include "platform/ui/desktop.h"
#include "platform/ui/msgbox.h"
#include "shell/mainform.h"
#include "shell/options.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <ctime>
#include <cwctype>

namespace {

// The alphabet the update page decodes with: 16 distinct upper-case letters and digits.
constexpr wchar_t kAlphabet[] = L"K7M2XQ9RB4TJ6WDH";

// UpdateHttpOptions copies this path, so a change reaches only requests started afterwards.
std::string& CaFile() {
    static std::string path;
    return path;
}

// Components of a version text; empty when it is not digits separated by single dots.
std::vector<uint64_t> Components(const std::wstring& text) {
    std::vector<uint64_t> parts;
    uint64_t value = 0;
    bool digits = false;
    for (wchar_t c : text) {
        if (c >= L'0' && c <= L'9') {
            // Leaves room for one more digit: value * 10 + 9 still fits, so a longer number makes
            // the whole text invalid instead of wrapping.
            if (value > (UINT64_MAX - 9) / 10) return {};
            value = value * 10 + uint64_t(c - L'0');
            digits = true;
        } else if (c == L'.' && digits) {
            parts.push_back(value);
            value = 0;
            digits = false;
        } else {
            return {};
        }
    }
    // Catches an empty text and a trailing dot, as in "1."; a leading or doubled dot already
    // failed in the loop.
    if (!digits) return {};
    parts.push_back(value);
    return parts;
}

std::wstring Trim(std::wstring s) {
    while (!s.empty() && std::iswspace(wint_t(s.back())))
        s.pop_back();
    size_t first = 0;
    while (first < s.size() && std::iswspace(wint_t(s[first])))
        ++first;
    return s.substr(first);
}

} // namespace

std::wstring EncodeQueryValue(uint64_t value) {
    std::wstring text(16, L' ');
    // For example, 0x21 gives "7M" followed by fourteen "K", the letter for zero.
    for (int i = 0; i < 16; ++i)
        text[size_t(i)] = kAlphabet[(value >> (4 * i)) & 0xF];
    return text;
}

std::wstring BuildQueryValue(const std::wstring& version, int64_t installTime, int64_t usageCount) {
    const auto parts = Components(version);
    double number = 0;
    if (!parts.empty()) {
        // The version text as a number ("1.12" is 1.12, "1.05" is 1.05), without the locale.
        const std::string narrow = Text::ToUtf8(version);
        std::from_chars(narrow.data(), narrow.data() + narrow.size(), number);
    }
    // Adding 0.5 before truncation rounds to whole hundredths: "1.12" gives 112. An invalid
    // version leaves 0.
    const uint64_t first = uint64_t(std::trunc(number * 100 + 0.5)) << 46;
    const uint64_t usage = uint64_t(std::clamp<int64_t>(usageCount, 0, 0xFFFFF));
    const uint64_t second = ((uint64_t(installTime) & 0xFFFFFFFFu) << 20) | usage;
    // The second value fills 52 bits (20 of usage, 32 of time), so its last three characters would
    // be "K"; 16 + 13 = 29 are kept.
    return (EncodeQueryValue(first) + EncodeQueryValue(second)).substr(0, 29);
}

bool NamesNewerVersion(const std::wstring& line, const std::wstring& current) {
    const std::wstring version = Trim(line);
    // Without this test "<html>" would count as newer, because "<" sorts after the digits.
    if (Components(version).empty()) return false;
    return version > current;
}

std::wstring UpdateServer() {
    BXRegistry options(Opt::Branch);
    std::wstring server = options.ReadString(Opt::UpdateServer, Opt::DefaultUpdateServer);
    if (server.empty()) server = Opt::DefaultUpdateServer;
    while (!server.empty() && server.back() == L'/')
        server.pop_back();
    return server;
}

void SetUpdateCaFile(const std::string& path) {
    CaFile() = path;
}

HttpOptions UpdateHttpOptions() {
    HttpOptions o;
    o.connectTimeoutMs = 10'000;
    o.totalTimeoutMs = 20'000;
    o.maxBodyBytes = 64 * 1024;
    o.maxRedirects = 3;
    o.caFile = CaFile();
    return o;
}

void CheckForUpdate(TCMMainForm& form) {
    const int64_t now = int64_t(std::time(nullptr));
    // A time of 0 means no check is wanted or one has already started in this run.
    if (form.UpdateCheckTime == 0 || now - form.UpdateCheckTime < kUpdateInterval ||
        form.UpdateRequest)
        return;
    form.UpdateCheckTime = 0; // one check per run
    {
        // Stored before the request starts, so a failed one also waits out the full interval.
        BXRegistry options(Opt::Branch);
        WriteInt64(options, Opt::UpdateCheck, now);
    }
    const std::wstring address = UpdateServer() + L"/cmupdatecheck.php?ver=" +
                                 BuildQueryValue(VersionText(), form.InstallTime, form.UsageCount);
    form.UpdateRequest = std::make_unique<SimpleHTTP>(Text::ToUtf8(address), UpdateHttpOptions());
}

bool UpdateRequestDone(const TCMMainForm& form) {
    return form.UpdateRequest && form.UpdateRequest->IsDone();
}

void HandleUpdateReply(TCMMainForm& form) {
    const std::wstring text = Text::FromUtf8(form.UpdateRequest->GetText());
    // Released before the question opens, so UpdateRequestDone is false while it waits for an
    // answer.
    form.UpdateRequest.reset();
    const size_t lf = text.find(L'\n');
    if (lf == std::wstring::npos || lf == 0) return;
    if (!NamesNewerVersion(text.substr(0, lf), VersionText())) return;
    std::wstring message = lf + 2 <= text.size() ? text.substr(lf + 2) : std::wstring();
    message += L"\nGo to website to download the latest version?";
    if (AskYesNo(message) == MsgResult::Yes) {
        OpenWebPage(UpdateServer() + L"/cmrelease.php");
        ShowInformation(L"Close Clipmere before installing the update.");
    }
}
