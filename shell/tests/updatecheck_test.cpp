// The update check: the query value, version comparison, when a check is due, and the request
// against a local https server with a self-signed certificate the test trusts.
#include "audiofile/settings.h"
#include "platform/base/text.h"
#include "platform/http/simplehttp.h"
#include "platform/threads/threads.h"
#include "shell/mainform.h"
#include "shell/options.h"
#include "shell/updatecheck.h"
#include "shelltest.h"
#include "testsupport/support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Reverses the encoder so the tests can compare numbers rather than strings. A character's
// position in the alphabet is its four-bit value and the first character is the lowest digit, so
// "H7" gives 15 | (1 << 4) = 0x1F. Missing trailing characters read as zero bits. At most sixteen
// characters fit, since a longer text would shift past 64 bits.
uint64_t Decode(const std::wstring& text) {
    const std::wstring alphabet = L"K7M2XQ9RB4TJ6WDH";
    uint64_t v = 0;
    for (size_t i = 0; i < text.size(); ++i)
        v |= uint64_t(alphabet.find(text[i])) << (4 * i);
    return v;
}

// A local https server (python3) on a free port, with a certificate made for the run.
class LocalServer {
public:
    // Makes the certificate, starts the script with the given mode and returns once the port file
    // appears or about five seconds have passed. A failure is not reported here; callers ask
    // Ready() before using the server.
    explicit LocalServer(const std::string& mode) {
        cert_ = (dir_ / "cert.pem").string();
        const std::string key = (dir_ / "key.pem").string();
        if (!fs::exists(cert_)) {
            auto make = testsupport::Words(
                {"openssl"},
                "req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost -addext "
                "subjectAltName=IP:127.0.0.1,DNS:localhost -keyout");
            make.insert(make.end(), {key, "-out", cert_});
            ok_ = testsupport::Tool(make) == 0;
        }
        portFile_ = (dir_ / ("port-" + std::to_string(counter_++))).string();
        fs::remove(portFile_);
        const std::string script = std::string(CLIPMERE_SHELL_TEST_DIR) + "/update_server.py";
        server_.emplace(
            std::vector<std::string>{"/usr/bin/python3", script, cert_, key, portFile_, mode});
        for (int i = 0; i < 200 && !fs::exists(portFile_); ++i)
            Threads::SleepMs(25);
        // If the file never appeared the read fails and the port stays 0, which makes Ready()
        // false.
        std::ifstream(portFile_) >> port_;
    }
    [[nodiscard]] bool Ready() const { return ok_ && port_ > 0; }
    [[nodiscard]] std::wstring Base() const {
        return L"https://127.0.0.1:" + std::to_wstring(port_);
    }
    [[nodiscard]] const std::string& Cert() const { return cert_; }
    // The request as the script recorded it beside the port file; empty when no such file was
    // written.
    [[nodiscard]] std::string Query() const {
        std::ifstream f(portFile_ + ".query");
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }

private:
    static inline int counter_ = 0;
    // Member order matters here: dir_ refers into temp_ and must follow it, and server_ comes
    // later still, so the process is stopped before its directory is removed.
    testsupport::TempDir temp_{"update-server"}; // the certificate and the port files, its own
    const fs::path& dir_ = temp_.Path();
    std::string cert_, portFile_;
    std::optional<testsupport::Background> server_; // stopped (SIGTERM) with the object
    int port_ = 0;
    bool ok_ = true;
};

// Gives each test an emptied settings store, a new main form and a recorder that answers No, so
// the question about going to the website is declined.
class UpdateTest : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureApp();
        ResetSettingsStore();
        recorder_ = std::make_unique<BoxRecorder>(MsgResult::No);
        GetMainForm();
    }
    void TearDown() override {
        // The form goes before the recorder, so a box shown while it closes would still be caught.
        // A test may have freed the form already, in which case this is a second call.
        FreeMainForm();
        // The certificate path outlives a test unless cleared, and the next server has a different
        // certificate.
        SetUpdateCaFile({});
        recorder_.reset();
    }
    // Points the check at the server and runs the idle work until the reply is handled.
    void CheckAgainst(const LocalServer& server) {
        {
            // The inner scope closes the settings object before the check starts and looks up the
            // server address.
            BXRegistry options(Opt::Branch);
            options.WriteString(Opt::UpdateServer, server.Base() + L"/");
        }
        SetUpdateCaFile(server.Cert());
        // Exactly one interval back makes the check due, so the next idle call has to start a
        // request.
        MainForm->UpdateCheckTime = int64_t(std::time(nullptr)) - kUpdateInterval;
        MainForm->AppIdle();
        ASSERT_TRUE(MainForm->UpdateRequest);
        // The request pointer becomes empty once the reply is handled; the limit of 400 passes
        // makes a stuck request fail the test instead of hanging it.
        for (int i = 0; i < 400 && MainForm->UpdateRequest; ++i)
            MainForm->AppIdle();
        EXPECT_FALSE(MainForm->UpdateRequest);
    }
    std::unique_ptr<BoxRecorder> recorder_;
};

} // namespace

TEST(UpdateQuery, EncodesVersionInstallTimeAndRuns) {
    EXPECT_EQ(EncodeQueryValue(0), std::wstring(16, L'K'));
    // The low digit comes first: 0x1F is written as 15 (H), then 1 (7), then fourteen zeros (K).
    EXPECT_EQ(EncodeQueryValue(0x1F), L"H7" + std::wstring(14, L'K'));
    // The version fills the first number from bit 46, with "1.05" counted as 105. The second holds
    // the install time above a 20-bit run count, which is limited to its range: 2,000,000 becomes
    // 0xFFFFF and -3 becomes 0.
    struct Case {
        std::wstring version;
        int64_t installed, usage;
        uint64_t first, second;
    } cases[] = {
        {L"1.05", 1'700'000'000, 42, uint64_t(105) << 46, (uint64_t(1'700'000'000) << 20) | 42},
        {L"1.12", 0, 2'000'000, uint64_t(112) << 46, 0xFFFFF},
        {L"", 5, -3, 0, uint64_t(5) << 20},
    };
    for (const Case& c : cases) {
        const std::wstring q = BuildQueryValue(c.version, c.installed, c.usage);
        // Sixteen characters for the first number and thirteen for the second, which leaves 52
        // bits; 1,700,000,000 shifted by 20 needs 51.
        ASSERT_EQ(q.size(), 29u);
        EXPECT_EQ(Decode(q.substr(0, 16)), c.first);
        EXPECT_EQ(Decode(q.substr(16)), c.second); // the three dropped characters are zero bits
    }
}

// Comparison goes character by character, not by numeric parts: "1.10" is older than "1.9" because
// '1' sorts before '9', and "1.1" is newer than "1.05". Surrounding spaces and a carriage return
// are ignored.
TEST(UpdateQuery, ReplyVersionsCompareAsTexts) {
    struct Case {
        const wchar_t *line, *current;
        bool newer;
    } cases[] = {
        {L"1.1", L"1.05", true},
        {L"1.12", L"1.12", false},
        {L"1.10", L"1.9", false},
        {L"2.0", L"1.99", true},
        {L"1.12.1", L"1.12", true},
        {L"1.11", L"1.12", false},
        {L"1.57\r", L"1.56", true},
        {L"1.56\r", L"1.56", false},
        {L" 1.57 ", L"1.56", true},
        // Pages that are not a reply name no version, though they sort after the digits.
        {L"<html>", L"1.12", false},
        {L"", L"1.0", false},
        {L"1..2", L"1.0", false},
        {L"v9", L"1.0", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NamesNewerVersion(c.line, c.current), c.newer)
            << Text::ToUtf8(c.line) << " vs " << Text::ToUtf8(c.current);
}

// The scheme is recognised in either case, but an address that has one keeps its spelling.
TEST(UpdateQuery, AddressAndProxyTakeTheClientsForms) {
    struct Case {
        const char *given, *wanted;
    };
    // An address without a scheme is requested over https, the only scheme asked for.
    for (const Case& c : {Case{"clipmere.org/cmupdatecheck.php?ver=K", "https://clipmere.org/"
                                                                       "cmupdatecheck.php?ver=K"},
                          Case{"https://h/x", "https://h/x"}, Case{"HTTPS://h/x", "HTTPS://h/x"}})
        EXPECT_EQ(RequestAddress(c.given), c.wanted) << c.given;
    // A proxy is a host with port 80 unless it names one, without a scheme, in lower case.
    for (const Case& c :
         {Case{"", ""}, Case{"Proxy.Example", "proxy.example:80"},
          Case{"HTTP://proxy.example:3128", "proxy.example:3128"},
          Case{"http://proxy.example", "proxy.example:80"}, Case{"10.0.0.1:8080", "10.0.0.1:8080"}})
        EXPECT_EQ(ProxyAddress(c.given), c.wanted) << c.given;
}

TEST_F(UpdateTest, DueOnlyAfterTwentyDays) {
    const int64_t now = int64_t(std::time(nullptr));
    {
        BXRegistry options(Opt::Branch);
        options.WriteString(Opt::UpdateServer, L"https://127.0.0.1:9"); // nothing listens
    }
    // 1,728,000 seconds is 20 days of 86,400. The five spare seconds keep a slow run from reaching
    // the limit before the call.
    MainForm->UpdateCheckTime = now - 1'728'000 + 5; // still five seconds to go
    CheckForUpdate(*MainForm);
    EXPECT_FALSE(MainForm->UpdateRequest);
    MainForm->UpdateCheckTime = now - 1'728'001;
    CheckForUpdate(*MainForm);
    // The request object exists as soon as the check starts, whatever becomes of the connection.
    // Starting also zeroes the time in memory and stores the current time, without waiting for an
    // answer.
    EXPECT_TRUE(MainForm->UpdateRequest);
    EXPECT_EQ(MainForm->UpdateCheckTime, 0);
    BXRegistry options(Opt::Branch);
    EXPECT_NEAR(double(ReadInt64(options, Opt::UpdateCheck, 0)), double(now), 5);
}

TEST_F(UpdateTest, NewerVersionAsksAndTheQueryArrives) {
    LocalServer server("reply:1.57\\n Fixes and a faster timeline.");
    if (!server.Ready()) GTEST_SKIP() << "no openssl or python3 https server";
    CheckAgainst(server);
    ASSERT_EQ(recorder_->boxes.size(), 1u);
    // The first line of the reply is the version and is not shown; the rest, without its leading
    // space, goes above the question.
    EXPECT_EQ(recorder_->boxes[0].text,
              L"Fixes and a faster timeline.\nGo to website to download the latest version?");
    EXPECT_EQ(server.Query().rfind("/cmupdatecheck.php?ver=", 0), 0u);
    EXPECT_EQ(server.Query().size(), std::string("/cmupdatecheck.php?ver=").size() + 29);
}

// These replies, like the 1.57 of the previous test, are chosen around a program version of 1.56.
// "1.100" is silent because its third character sorts before '5'.
TEST_F(UpdateTest, EqualOrOlderVersionStaysSilent) {
    for (const char* reply : {"reply:1.56\\n same", "reply:1.55\\n older",
                              "reply:1.100\\n sorts before 1.56", "reply:no line feed", "reply:"}) {
        LocalServer server(reply);
        if (!server.Ready()) GTEST_SKIP() << "no openssl or python3 https server";
        CheckAgainst(server);
        EXPECT_TRUE(recorder_->boxes.empty()) << reply;
    }
}

TEST_F(UpdateTest, UntrustedCertificateFailsSilently) {
    LocalServer server("reply:9.0\\n x");
    if (!server.Ready()) GTEST_SKIP() << "no openssl or python3 https server";
    // No certificate file is set in these options, so the self-signed certificate must be refused,
    // and no text of the reply may come through.
    HttpOptions o;
    SimpleHTTP request(Text::ToUtf8(server.Base()) + "/", o);
    for (int i = 0; i < 400 && !request.IsDone(); ++i)
        Threads::SleepMs(10);
    EXPECT_TRUE(request.Failed());
    EXPECT_TRUE(request.GetText().empty());
}

TEST_F(UpdateTest, SilentServerIsAbandonedAndClosingReturnsAtOnce) {
    LocalServer server("hang");
    if (!server.Ready()) GTEST_SKIP() << "no openssl or python3 https server";
    HttpOptions o;
    o.caFile = server.Cert();
    o.totalTimeoutMs = 700;
    const auto start = std::chrono::steady_clock::now();
    {
        SimpleHTTP request(Text::ToUtf8(server.Base()) + "/cmupdatecheck.php", o);
        // This loop has no limit of its own: only the 700 ms total timeout ends it, and the three
        // seconds below leave room for a slow machine.
        while (!request.IsDone())
            Threads::SleepMs(10);
        EXPECT_TRUE(request.Failed());
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));

    // The program closing during a request does not wait for the server.
    {
        BXRegistry options(Opt::Branch);
        options.WriteString(Opt::UpdateServer, server.Base());
    }
    SetUpdateCaFile(server.Cert());
    MainForm->UpdateCheckTime = int64_t(std::time(nullptr)) - kUpdateInterval;
    CheckForUpdate(*MainForm);
    ASSERT_TRUE(MainForm->UpdateRequest);
    // Gives the request time to get under way, so that the form is freed while it is still waiting
    // for the silent server.
    Threads::SleepMs(200);
    const auto closing = std::chrono::steady_clock::now();
    FreeMainForm();
    EXPECT_LT(std::chrono::steady_clock::now() - closing, std::chrono::milliseconds(900));
}
