// libcurl behind one call: set-up once per process, the transfer with its size
// cap and stop check, and the mapping of failures to the status line's texts.
#include "updates/transport.h"

#include <curl/curl.h>
#include <dlfcn.h>

#include <cstddef>
#include <memory>
#include <mutex>

namespace updates {

namespace {

// A real reply is a few kilobytes; anything far larger is not one.
constexpr std::size_t MAX_REPLY_BYTES = 1 << 20;

void init_curl_once() {
    static std::once_flag once;
    std::call_once(once, [] {
        // An aborted transfer can leave libcurl's resolver thread running,
        // detached; keeping libcurl mapped for the life of the process means
        // unloading the plug-in cannot pull its code from under that thread.
        (void)dlopen("libcurl.so.4", RTLD_NOW | RTLD_NODELETE);
        curl_global_init(CURL_GLOBAL_DEFAULT);
    });
}

struct Transfer {
    std::string body;
    bool is_too_large = false;
    std::stop_token stop;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    if (t->body.size() + n > MAX_REPLY_BYTES) {
        t->is_too_large = true;
        return 0;
    }
    t->body.append(data, n);
    return n;
}

// Called by libcurl at least once a second, also while nothing arrives, so a
// stop request ends a stalled transfer promptly.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Transfer*>(user)->stop.stop_requested() ? 1 : 0;
}

struct CurlFree {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

std::expected<std::string, std::string> post_json(const PostRequest& request, std::stop_token stop) {
    init_curl_once();
    std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
    if (!curl) return std::unexpected("offline");

    curl_slist* list = curl_slist_append(nullptr, "Content-Type: application/json");
    // No "Expect: 100-continue" round trip for a body this small.
    if (list != nullptr) list = curl_slist_append(list, "Expect:");
    std::unique_ptr<curl_slist, CurlFree> headers(list);
    if (!headers) return std::unexpected("offline");

    Transfer transfer;
    transfer.stop = std::move(stop);
    CURL* c = curl.get();
    bool is_set = true;
    auto set = [&](CURLoption option, auto value) { is_set = is_set && curl_easy_setopt(c, option, value) == CURLE_OK; };
    set(CURLOPT_URL, request.url.c_str());
    set(CURLOPT_PROTOCOLS_STR, "https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
    set(CURLOPT_FOLLOWLOCATION, 0L);
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    set(CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    set(CURLOPT_NOSIGNAL, 1L);  // a library must not install signal handlers
    set(CURLOPT_USERAGENT, request.user_agent.c_str());
    set(CURLOPT_HTTPHEADER, headers.get());
    set(CURLOPT_POSTFIELDS, request.body.c_str());
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    set(CURLOPT_WRITEFUNCTION, &on_body);
    set(CURLOPT_WRITEDATA, static_cast<void*>(&transfer));
    set(CURLOPT_NOPROGRESS, 0L);
    set(CURLOPT_XFERINFOFUNCTION, &on_progress);
    set(CURLOPT_XFERINFODATA, static_cast<void*>(&transfer));
    if (!request.ca_file.empty()) set(CURLOPT_CAINFO, request.ca_file.c_str());
    // Refusing to run without https, verification or a time-out beats asking anyway.
    if (!is_set) return std::unexpected("offline");

    const CURLcode code = curl_easy_perform(c);
    if (code == CURLE_WRITE_ERROR && transfer.is_too_large) return std::unexpected("bad reply");
    if (code != CURLE_OK) return std::unexpected("offline");

    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 400 && status <= 599) return std::unexpected("HTTP " + std::to_string(status));
    return std::move(transfer.body);
}

}  // namespace updates
