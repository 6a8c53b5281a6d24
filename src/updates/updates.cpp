// The update check: request and reply, version rules, the cache file and the
// worker that ties them to the process-wide state.
#include "updates/updates.h"

#include <curl/curl.h>
#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <fstream>
#include <memory>
#include <system_error>

#include "paths/paths.h"
#include "record/json_value.h"

namespace updates {

namespace {

constexpr std::size_t MAX_NOTES_CHARS = 2000;
constexpr std::size_t MAX_RELEASED_CHARS = 32;
constexpr std::size_t MAX_URL_BYTES = 512;
// A real reply is a few kilobytes; anything far larger is not one.
constexpr std::size_t MAX_REPLY_BYTES = 1 << 20;
constexpr std::string_view ELLIPSIS = "\xE2\x80\xA6";  // "…"
constexpr std::string_view SEP = "  \xC2\xB7  ";        // "  ·  "

// One code point decoded from UTF-8; `length` 0 marks malformed input.
struct CodePoint {
    char32_t value = 0;
    std::size_t length = 0;
};

CodePoint decode(std::string_view s, std::size_t at) {
    const auto b0 = static_cast<unsigned char>(s[at]);
    if (b0 < 0x80) return {b0, 1};
    std::size_t n = 0;
    char32_t cp = 0;
    if ((b0 & 0xE0) == 0xC0) {
        n = 2;
        cp = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        n = 3;
        cp = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        n = 4;
        cp = b0 & 0x07;
    } else {
        return {};
    }
    if (at + n > s.size()) return {};
    for (std::size_t i = 1; i < n; ++i) {
        const auto b = static_cast<unsigned char>(s[at + i]);
        if ((b & 0xC0) != 0x80) return {};
        cp = (cp << 6) | (b & 0x3F);
    }
    constexpr std::array<char32_t, 5> min_for_length = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < min_for_length[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {};
    return {cp, n};
}

// Unicode White_Space, the set a trim removes.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

std::string_view trim(std::string_view s) {
    std::size_t begin = 0;
    while (begin < s.size()) {
        const CodePoint cp = decode(s, begin);
        if (cp.length == 0 || !is_white_space(cp.value)) break;
        begin += cp.length;
    }
    // From the end: find the last code point that is not white space.
    std::size_t end = begin;
    for (std::size_t at = begin; at < s.size();) {
        const CodePoint cp = decode(s, at);
        const std::size_t step = cp.length == 0 ? 1 : cp.length;
        if (cp.length == 0 || !is_white_space(cp.value)) end = at + step;
        at += step;
    }
    return s.substr(begin, end - begin);
}

// The byte length of the first `count` code points (all of `s` when shorter),
// and whether more follow.
std::pair<std::size_t, bool> prefix_of_chars(std::string_view s, std::size_t count) {
    std::size_t at = 0;
    for (std::size_t n = 0; n < count && at < s.size(); ++n) {
        const CodePoint cp = decode(s, at);
        at += cp.length == 0 ? 1 : cp.length;
    }
    return {at, at < s.size()};
}

bool is_lower_letter(char c) { return c >= 'a' && c <= 'z'; }

// The member `key` of an object; nothing when absent or not an object. A
// repeated key makes the reply ambiguous, so it is reported as such.
struct Member {
    const record::Value* value = nullptr;
    bool is_repeated = false;
};

Member member(const record::Value& v, std::string_view key) {
    Member m;
    if (v.kind != record::Value::Kind::Object) return m;
    for (std::size_t i = 0; i < v.keys.size(); ++i) {
        if (v.keys[i] != key) continue;
        if (m.value != nullptr) {
            m.is_repeated = true;
            return m;
        }
        m.value = &v.items[i];
    }
    return m;
}

std::uint64_t clock_now_ms(const Options& options) {
    return options.now_ms ? options.now_ms() : system_now_ms();
}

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

const std::string_view CHECKING_TEXT = "Checking\xE2\x80\xA6";

}  // namespace

record::Result<Latest> Latest::read_json(const record::Value& v) {
    if (v.kind != record::Value::Kind::Object) return std::unexpected(record::invalid_type(v, "struct Latest"));
    static constexpr std::array<record::FieldRule, 5> FIELDS = {{
        {"version", false, false},
        {"released", false, false},
        {"notes", false, false},
        {"url", false, false},
        {"installer_url", false, false},
    }};
    Latest l;
    std::array<std::string*, 5> slots = {&l.version, &l.released, &l.notes, &l.url, &l.installer_url};
    auto s = record::read_struct(v, "Latest", FIELDS, [&](std::size_t f, const record::Value& item) {
        return record::assign(record::read_string(item), *slots[f]);
    });
    if (!s) return std::unexpected(s.error());
    return l;
}

void write_json(record::Writer& w, const Latest& latest) {
    w.begin_object();
    w.key("version");
    w.string(latest.version);
    w.key("released");
    w.string(latest.released);
    w.key("notes");
    w.string(latest.notes);
    w.key("url");
    w.string(latest.url);
    w.key("installer_url");
    w.string(latest.installer_url);
    w.end_object();
}

record::Result<Cache> Cache::read_json(const record::Value& v) {
    if (v.kind != record::Value::Kind::Object) return std::unexpected(record::invalid_type(v, "struct Cache"));
    static constexpr std::array<record::FieldRule, 3> FIELDS = {{
        {"last_check_ms", false, false},
        {"last_ok_ms", false, false},
        {"latest", false, false},
    }};
    Cache c;
    auto s = record::read_struct(v, "Cache", FIELDS, [&](std::size_t f, const record::Value& item) -> record::Status {
        switch (f) {
            case 0: return record::assign(record::read_integer<std::uint64_t>(item, 0), c.last_check_ms);
            case 1: return record::assign(record::read_integer<std::uint64_t>(item, 0), c.last_ok_ms);
            default:
                if (item.is_null()) {
                    c.latest.reset();
                    return {};
                }
                return record::assign(Latest::read_json(item), c.latest);
        }
    });
    if (!s) return std::unexpected(s.error());
    return c;
}

void write_json(record::Writer& w, const Cache& cache) {
    w.begin_object();
    w.key("last_check_ms");
    w.unsigned_integer(cache.last_check_ms);
    w.key("last_ok_ms");
    w.unsigned_integer(cache.last_ok_ms);
    w.key("latest");
    if (cache.latest) {
        write_json(w, *cache.latest);
    } else {
        w.null();
    }
    w.end_object();
}

std::uint64_t system_now_ms() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    return ms <= 0 ? 1 : static_cast<std::uint64_t>(ms);
}

std::string request_body() {
    record::Writer w(record::Style::Compact);
    w.begin_object();
    w.key("arch");
    w.string(ARCH_NAME);
    w.key("channel");
    w.string(CHANNEL);
    w.key("os");
    w.string(OS_NAME);
    w.key("product");
    w.string(PRODUCT_CODE);
    w.key("version");
    w.string(REQUEST_VERSION);
    w.end_object();
    return w.take();
}

std::expected<Latest, std::string> read_reply(std::string_view body) {
    const record::Result<record::Value> parsed = record::parse(body);
    if (!parsed) return std::unexpected("bad reply");
    const record::Value& reply = *parsed;

    const Member ok = member(reply, "ok");
    const Member error = member(reply, "error");
    const Member latest = member(reply, "latest");
    if (ok.is_repeated || error.is_repeated || latest.is_repeated) return std::unexpected("bad reply");

    if (ok.value == nullptr || ok.value->kind != record::Value::Kind::Bool || !ok.value->boolean) {
        if (error.value != nullptr) {
            const Member code = member(*error.value, "code");
            if (code.value != nullptr && code.value->kind == record::Value::Kind::String) {
                return std::unexpected(code.value->text);
            }
        }
        return std::unexpected("error");
    }
    if (latest.value == nullptr) return std::unexpected("no latest");

    // A missing key or a value that is not a string counts as an empty text.
    bool is_ambiguous = false;
    auto text_of = [&](std::string_view key) -> std::string_view {
        const Member m = member(*latest.value, key);
        is_ambiguous = is_ambiguous || m.is_repeated;
        if (m.value == nullptr || m.value->kind != record::Value::Kind::String) return {};
        return m.value->text;
    };
    Latest out;
    out.version = std::string(trim(text_of("version")));
    const std::string_view notes = trim(text_of("notes"));
    const std::string_view released = trim(text_of("released"));
    const std::string_view url = trim(text_of("url"));
    const std::string_view installer_url = trim(text_of("installer_url"));
    if (is_ambiguous) return std::unexpected("bad reply");
    if (!parse_version(out.version)) return std::unexpected("bad version");

    const auto [notes_bytes, notes_cut] = prefix_of_chars(notes, MAX_NOTES_CHARS);
    out.notes = std::string(notes.substr(0, notes_bytes));
    if (notes_cut) out.notes += ELLIPSIS;
    out.released = std::string(released.substr(0, prefix_of_chars(released, MAX_RELEASED_CHARS).first));
    out.url = sanitize_url(url);
    out.installer_url = sanitize_url(installer_url);
    return out;
}

std::expected<Latest, std::string> run(const Options& options, std::stop_token stop) {
    init_curl_once();
    std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
    if (!curl) return std::unexpected("offline");

    const std::string url = options.origin + std::string(REQUEST_PATH);
    const std::string body = request_body();
    const std::string user_agent(USER_AGENT);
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
    set(CURLOPT_URL, url.c_str());
    set(CURLOPT_PROTOCOLS_STR, "https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
    set(CURLOPT_FOLLOWLOCATION, 0L);
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    set(CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count()));
    set(CURLOPT_NOSIGNAL, 1L);  // a library must not install signal handlers
    set(CURLOPT_USERAGENT, user_agent.c_str());
    set(CURLOPT_HTTPHEADER, headers.get());
    set(CURLOPT_POSTFIELDS, body.c_str());
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    set(CURLOPT_WRITEFUNCTION, &on_body);
    set(CURLOPT_WRITEDATA, static_cast<void*>(&transfer));
    set(CURLOPT_NOPROGRESS, 0L);
    set(CURLOPT_XFERINFOFUNCTION, &on_progress);
    set(CURLOPT_XFERINFODATA, static_cast<void*>(&transfer));
    if (!options.ca_file.empty()) set(CURLOPT_CAINFO, options.ca_file.c_str());
    // Refusing to run without https, verification or a time-out beats asking anyway.
    if (!is_set) return std::unexpected("offline");

    const CURLcode code = curl_easy_perform(c);
    if (code == CURLE_WRITE_ERROR && transfer.is_too_large) return std::unexpected("bad reply");
    if (code != CURLE_OK) return std::unexpected("offline");

    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 400 && status <= 599) return std::unexpected("HTTP " + std::to_string(status));
    return read_reply(transfer.body);
}

std::optional<std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>> parse_version(std::string_view text) {
    std::string_view s = trim(text);
    while (!s.empty() && s.front() == 'v') s.remove_prefix(1);
    s = s.substr(0, s.find_first_of("-+"));
    while (!s.empty() && is_lower_letter(s.back())) s.remove_suffix(1);

    std::array<std::uint64_t, 3> parts{};
    std::size_t count = 0;
    for (std::size_t at = 0;; ++count) {
        const std::size_t dot = s.find('.', at);
        const std::string_view part = s.substr(at, dot == std::string_view::npos ? std::string_view::npos : dot - at);
        if (count >= parts.size() || part.empty()) return std::nullopt;
        if (!std::all_of(part.begin(), part.end(), [](char ch) { return ch >= '0' && ch <= '9'; })) return std::nullopt;
        const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), parts[count]);
        if (ec != std::errc{} || end != part.data() + part.size()) return std::nullopt;
        if (dot == std::string_view::npos) break;
        at = dot + 1;
    }
    if (count != 2) return std::nullopt;
    return std::tuple{parts[0], parts[1], parts[2]};
}

std::string revision(std::string_view text) {
    const std::string_view s = trim(text);
    if (const std::size_t plus = s.find('+'); plus != std::string_view::npos) {
        const std::string_view after = s.substr(plus + 1);
        return std::all_of(after.begin(), after.end(), is_lower_letter) ? std::string(after) : std::string();
    }
    if (s.find('-') != std::string_view::npos) return {};
    std::size_t begin = s.size();
    while (begin > 0 && is_lower_letter(s[begin - 1])) --begin;
    return std::string(s.substr(begin));
}

bool is_newer(std::string_view candidate, std::string_view current) {
    const auto a = parse_version(candidate);
    const auto b = parse_version(current);
    if (!a || !b) return false;
    if (*a != *b) return *a > *b;
    // Byte order; a proper prefix, the empty revision included, is smaller.
    return revision(candidate) > revision(current);
}

std::string humanize_ago(std::uint64_t stamp_ms, std::uint64_t now_ms) {
    const std::uint64_t elapsed = now_ms > stamp_ms ? now_ms - stamp_ms : 0;
    if (elapsed < 90'000) return "just now";
    if (elapsed < 3'600'000) return std::to_string(elapsed / 60'000) + " min ago";
    if (elapsed < 172'800'000) return std::to_string(elapsed / 3'600'000) + " h ago";
    return std::to_string(elapsed / 86'400'000) + " days ago";
}

std::string humanize_ago(std::uint64_t stamp_ms) { return humanize_ago(stamp_ms, system_now_ms()); }

std::string sanitize_url(std::string_view text) {
    const std::string_view s = trim(text);
    if (s.empty() || s.size() > MAX_URL_BYTES) return {};
    for (std::size_t at = 0; at < s.size();) {
        const CodePoint cp = decode(s, at);
        if (cp.length == 0) return {};
        if (cp.value <= 32 || (cp.value >= 127 && cp.value <= 159) || is_white_space(cp.value)) return {};
        at += cp.length;
    }
    constexpr std::string_view SCHEME = "https://";
    if (!s.starts_with(SCHEME)) return {};
    const std::string_view rest = s.substr(SCHEME.size());
    std::string host(rest.substr(0, rest.find_first_of("/?#")));
    if (host.empty()) return {};
    std::transform(host.begin(), host.end(), host.begin(),
                   [](char ch) { return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch; });
    if (host.find_first_of("@:") != std::string::npos) return {};
    if (std::find(ALLOWED_HOSTS.begin(), ALLOWED_HOSTS.end(), host) == ALLOWED_HOSTS.end()) return {};
    return std::string(s);
}

std::optional<std::filesystem::path> cache_path() {
    std::optional<paths::Path> root = paths::company_root();
    if (!root) return std::nullopt;
    return *root / paths::PRODUCT_FOLDER / CACHE_FILE;
}

Cache read_cache(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return {};
    // The file is small; a huge one is not ours and reads as absent.
    std::string text(MAX_REPLY_BYTES + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (in.bad() || text.size() > MAX_REPLY_BYTES) return {};
    record::Result<Cache> cache = record::from_json<Cache>(text);
    return cache ? *cache : Cache{};
}

void write_cache(const std::filesystem::path& file, const Cache& cache) {
    if (!paths::ensure(file.parent_path())) return;
    (void)paths::replace_file(file, record::to_json(cache, record::Style::Pretty));
}

std::string update_status_line(const Snapshot& snapshot, std::uint64_t now_ms) {
    const std::string you_have(APP_VERSION);
    if (snapshot.phase == Phase::Checking) return std::string(CHECKING_TEXT);
    if (snapshot.latest && is_newer(snapshot.latest->version, APP_VERSION)) {
        const Latest& l = *snapshot.latest;
        if (!l.released.empty()) {
            return l.version + " available (released " + l.released + ")" + std::string(SEP) + "you have " +
                   you_have;
        }
        return l.version + " available" + std::string(SEP) + "you have " + you_have;
    }
    if (snapshot.last_ok_ms != 0) {
        return "Up to date" + std::string(SEP) + "v" + you_have + std::string(SEP) + "checked " +
               humanize_ago(snapshot.last_ok_ms, now_ms);
    }
    if (snapshot.phase == Phase::Error) {
        return "Could not check (" + snapshot.error + ")" + std::string(SEP) + "v" + you_have;
    }
    return "Not checked yet" + std::string(SEP) + "v" + you_have;
}

std::string update_status_line(const Snapshot& snapshot) { return update_status_line(snapshot, system_now_ms()); }

Checker::Checker(Options options) : options_(std::move(options)) {}

Checker::~Checker() { stop(); }

std::uint64_t Checker::now_ms() const { return clock_now_ms(options_); }

void Checker::load_cache_if_needed() {
    if (state_.cache_loaded) return;
    state_.cache_loaded = true;
    const std::optional<std::filesystem::path> file = cache_path();
    const Cache cache = file ? read_cache(*file) : Cache{};
    state_.latest = cache.latest;
    state_.last_check_ms = cache.last_check_ms;
    state_.last_ok_ms = cache.last_ok_ms;
}

void Checker::save_cache() {
    const std::optional<std::filesystem::path> file = cache_path();
    if (!file) return;
    write_cache(*file, Cache{state_.last_check_ms, state_.last_ok_ms, state_.latest});
}

void Checker::start_if_due(bool update_check, bool update_notice_shown) {
    if (!update_check || !update_notice_shown) return;
    std::uint64_t elapsed = 0;
    {
        std::lock_guard lock(mutex_);
        if (state_.started || state_.phase == Phase::Checking) return;
        load_cache_if_needed();
        const std::uint64_t now = now_ms();
        elapsed = now > state_.last_check_ms ? now - state_.last_check_ms : 0;
    }
    if (elapsed >= CHECK_INTERVAL_MS) {
        spawn(false);
        return;
    }
    std::lock_guard lock(mutex_);
    state_.started = true;
}

void Checker::start_if_due(const prefs::Prefs& p) { start_if_due(p.update_check, p.update_notice_shown); }

void Checker::spawn(bool manual) {
    std::lock_guard worker_lock(worker_mutex_);
    {
        std::lock_guard lock(mutex_);
        if (state_.phase == Phase::Checking) return;
        state_.phase = Phase::Checking;
        state_.error.clear();
        state_.started = true;
    }
    // The previous check has stored its result; its thread is at most returning.
    if (worker_.joinable()) worker_.join();
    try {
        worker_ = std::jthread([this, manual](std::stop_token stop) {
            const std::string name(THREAD_NAME);
            pthread_setname_np(pthread_self(), name.c_str());
            // The host may not ignore SIGPIPE; a server that hangs up must not end it.
            sigset_t pipe;
            sigemptyset(&pipe);
            sigaddset(&pipe, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
            check(stop, manual);
        });
    } catch (const std::system_error&) {
        std::lock_guard lock(mutex_);
        state_.phase = Phase::Error;
        state_.error = "no thread";
        changed_.notify_all();
    }
}

void Checker::check(std::stop_token stop, bool manual) {
    if (!manual) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, stop, options_.auto_delay, [] { return false; });
    }
    std::expected<Latest, std::string> result =
        stop.stop_requested() ? std::unexpected(std::string("offline")) : run(options_, stop);

    std::lock_guard lock(mutex_);
    if (stop.stop_requested()) {
        // Cut short on the way out: no answer, and nothing worth recording.
        state_.phase = Phase::Error;
        state_.error = "offline";
        changed_.notify_all();
        return;
    }
    load_cache_if_needed();
    const std::uint64_t now = now_ms();
    state_.last_check_ms = now;
    if (result) {
        state_.last_ok_ms = now;
        state_.latest = std::move(*result);
        state_.phase = Phase::Done;
        state_.error.clear();
    } else {
        state_.phase = Phase::Error;
        state_.error = std::move(result.error());
    }
    save_cache();
    changed_.notify_all();
}

Snapshot Checker::snapshot() {
    std::lock_guard lock(mutex_);
    load_cache_if_needed();
    return Snapshot{state_.latest, state_.phase, state_.error, state_.last_check_ms, state_.last_ok_ms};
}

void Checker::stop() {
    std::lock_guard worker_lock(worker_mutex_);
    if (!worker_.joinable()) return;
    worker_.request_stop();
    worker_.join();
}

bool Checker::wait_idle(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [this] { return state_.phase != Phase::Checking; });
}

Checker& checker() {
    static Checker instance;
    return instance;
}

void start_if_due(const prefs::Prefs& p) { checker().start_if_due(p); }
void spawn(bool manual) { checker().spawn(manual); }
Snapshot snapshot() { return checker().snapshot(); }
void shutdown() { checker().stop(); }

}  // namespace updates
