#pragma once
// One HTTP GET on its own thread, over libcurl: https with certificate and host checks,
// connect and total time-outs, a cap on the body, a limit on redirects (which may not leave
// https), and abortable at any moment from the owner's thread. Made for small queries such as
// the update check: the body is kept in memory.
//
// Threads: the owner (the thread that constructs the object) calls every public operation; the
// worker thread touches only its own fields until it sets Done, which it does last (release),
// so the owner may read the body once IsDone() (acquire) is true.
#include "platform/threads/threads.h"

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

struct HttpOptions {
    long connectTimeoutMs = 10'000;
    long totalTimeoutMs = 30'000;
    size_t maxBodyBytes = 64 * 1024;
    long maxRedirects = 5;
    std::string userAgent = "Mozilla/5.0";
    std::string proxy;  // host or host:port (port 80 when none); empty: none (libcurl's own
                        // environment rules apply)
    std::string caFile; // extra trusted certificates (tests); empty: the system's store
};

class HTTPThread : public Threads::Thread {
public:
    HTTPThread(std::string address, HttpOptions options);
    ~HTTPThread() override;

    // Written by the worker before Done; read by the owner after IsDone.
    std::string StatusText;
    std::string ErrorText;
    std::string Body;
    long ResponseCode = 0;
    bool Failed = false;

    [[nodiscard]] bool IsDone() const noexcept { return done_.load(std::memory_order_acquire); }

protected:
    void Execute() override;
    // Wakes the transfer's wait so that Terminate ends it at once.
    void OnTerminate() override;

private:
    static int Progress(void* self, long long total, long long now, long long, long long);
    static size_t Receive(char* data, size_t size, size_t count, void* self);

    std::string address_;
    HttpOptions options_;
    // Made by the owner before the thread starts and freed after it ended; the worker drives
    // it, the owner only wakes it (curl_multi_wakeup may be called from any thread).
    void* multi_ = nullptr;
    std::atomic<bool> done_{false};
};

// The address as requested: one without a scheme is taken as https (the only scheme requested).
[[nodiscard]] std::string RequestAddress(const std::string& address);
// A proxy text ("host", "host:port", optionally led by "http://", in any case) as the client
// takes it: lower case, without the scheme, and with port 80 when none is given.
[[nodiscard]] std::string ProxyAddress(const std::string& proxy);

// The request: starts at construction; destruction asks the thread to stop and waits for it
// (libcurl notices within a fraction of a second).
class SimpleHTTP {
public:
    explicit SimpleHTTP(std::string address, HttpOptions options = {});
    ~SimpleHTTP();
    SimpleHTTP(const SimpleHTTP&) = delete;
    SimpleHTTP& operator=(const SimpleHTTP&) = delete;

    [[nodiscard]] bool IsDone() const noexcept { return thread_->IsDone(); }
    // The body received (empty on failure or before IsDone).
    [[nodiscard]] std::string GetText() const;
    [[nodiscard]] bool Failed() const noexcept { return IsDone() && thread_->Failed; }
    [[nodiscard]] const HTTPThread& Thread() const noexcept { return *thread_; }

private:
    std::unique_ptr<HTTPThread> thread_;
};
