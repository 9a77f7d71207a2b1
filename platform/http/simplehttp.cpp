/*
 * Runs one GET on a worker thread by driving a libcurl easy handle through a multi handle, whose
 * wait the owner can interrupt. The owner's side makes the multi handle before the thread starts;
 * the worker then configures the transfer, loops until it ends or termination is asked for, and
 * turns the outcome into the public result fields. The two static callbacks run on the worker,
 * inside that loop. Storing done_ comes last and hands those fields to the owner.
 */
#include "platform/http/simplehttp.h"

#include <curl/curl.h>

#include <cctype>
#include <memory>

namespace {

// libcurl's global start is not thread-safe: do it once, before any worker runs.
void GlobalInit() {
    static const bool done = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
    (void)done;
}

} // namespace

// An address that names another scheme passes through unchanged and then fails in Execute, which
// allows https only.
std::string RequestAddress(const std::string& address) {
    if (address.empty() || address.find("://") != std::string::npos) return address;
    return "https://" + address;
}

std::string ProxyAddress(const std::string& proxy) {
    std::string p;
    for (char c : proxy)
        p += char(std::tolower(static_cast<unsigned char>(c)));
    if (p.rfind("http://", 0) == 0) p.erase(0, 7);
    if (p.empty()) return p;
    if (p.find(':') == std::string::npos) p += ":80";
    return p;
}

HTTPThread::HTTPThread(std::string address, HttpOptions options)
    : address_(std::move(address)), options_(std::move(options)) {
    GlobalInit();
    multi_ = curl_multi_init();
}

HTTPThread::~HTTPThread() {
    // Stop must come first: the worker may still be waiting on this multi handle.
    Stop();
    if (multi_) curl_multi_cleanup(static_cast<CURLM*>(multi_));
}

void HTTPThread::OnTerminate() {
    if (multi_) curl_multi_wakeup(static_cast<CURLM*>(multi_));
}

size_t HTTPThread::Receive(char* data, size_t size, size_t count, void* self) {
    auto* t = static_cast<HTTPThread*>(self);
    const size_t bytes = size * count;
    if (t->Terminated()) return 0;
    // Counts the bytes that really arrive, since a reply need not state its length beforehand.
    // With the default cap of 65536, 60000 bytes held and 6000 more arriving end the transfer.
    if (t->Body.size() + bytes > t->options_.maxBodyBytes) {
        t->ErrorText = "reply too large";
        return 0; // aborts the transfer
    }
    t->Body.append(data, bytes);
    return bytes;
}

int HTTPThread::Progress(void* self, long long total, long long now, long long, long long) {
    auto* t = static_cast<HTTPThread*>(self);
    if (t->Terminated()) return 1; // aborts: the owner is waiting
    // A total of 0 means the length is not known, and the plain byte count is shown; 512 of 2048
    // gives "25%".
    t->StatusText = total > 0 ? std::to_string(now * 100 / total) + "%" : std::to_string(now);
    return 0;
}

void HTTPThread::Execute() {
    std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl || Terminated()) {
        Failed = true;
        done_.store(true, std::memory_order_release);
        return;
    }
    CURL* c = curl.get();
    const std::string url = RequestAddress(address_);
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    // https only, also after redirects; certificates and host names are checked.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options_.caFile.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, options_.caFile.c_str());
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, options_.maxRedirects);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, options_.connectTimeoutMs);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, options_.totalTimeoutMs);
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(options_.maxBodyBytes));
    curl_easy_setopt(c, CURLOPT_USERAGENT, options_.userAgent.c_str());
    // Signals belong to the whole process, so libcurl must not use them for time-outs on a worker
    // thread.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    const std::string proxy = ProxyAddress(options_.proxy);
    if (!proxy.empty()) curl_easy_setopt(c, CURLOPT_PROXY, proxy.c_str());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &HTTPThread::Receive);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &HTTPThread::Progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, this);
    // libcurl calls the progress callback only when this option is off.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    char error[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);

    // The multi interface waits in curl_multi_poll, which Terminate can wake at once.
    CURLcode result = CURLE_ABORTED_BY_CALLBACK;
    auto* multi = static_cast<CURLM*>(multi_);
    if (multi && !Terminated() && curl_multi_add_handle(multi, c) == CURLM_OK) {
        int running = 1;
        while (running && !Terminated()) {
            if (curl_multi_perform(multi, &running) != CURLM_OK) break;
            // A wakeup sent just before the poll is not lost, as the next poll then returns at
            // once. The wait is 200 ms at most, after which the loop tests Terminated again.
            if (running) curl_multi_poll(multi, nullptr, 0, 200, nullptr);
        }
        // Without a completion message for this handle, result keeps its aborted value, so a loop
        // left early counts as a failure.
        int left = 0;
        while (CURLMsg* m = curl_multi_info_read(multi, &left))
            if (m->msg == CURLMSG_DONE && m->easy_handle == c) result = m->data.result;
        curl_multi_remove_handle(multi, c);
    }
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &ResponseCode);
    if (result != CURLE_OK) {
        Failed = true;
        // A text set by Receive is kept, being more exact than libcurl's general write error.
        if (ErrorText.empty()) ErrorText = error[0] ? error : curl_easy_strerror(result);
    } else if (ResponseCode >= 400) {
        Failed = true;
        ErrorText = "HTTP " + std::to_string(ResponseCode);
    }
    if (Failed) Body.clear();
    // Last: the owner reads the fields above once it sees Done.
    done_.store(true, std::memory_order_release);
}

SimpleHTTP::SimpleHTTP(std::string address, HttpOptions options)
    : thread_(std::make_unique<HTTPThread>(std::move(address), std::move(options))) {
    thread_->Start();
}

SimpleHTTP::~SimpleHTTP() {
    thread_->Stop();
}

std::string SimpleHTTP::GetText() const {
    return IsDone() ? thread_->Body : std::string();
}
