// The update check's state: the request through the transport, the cache
// file and the worker that ties them to the process-wide record.
#include "updates/updates.h"

#include <pthread.h>
#include <signal.h>

#include <array>
#include <system_error>

#include "paths/file_guards.h"
#include "paths/paths.h"
#include "record/json_value.h"
#include "updates/transport.h"

namespace updates {

namespace {

// The cache file is small; a huge one is not ours and reads as absent.
constexpr std::uint64_t MAX_CACHE_BYTES = 1 << 20;

std::uint64_t clock_now_ms(const Options& options) {
    return options.now_ms ? options.now_ms() : system_now_ms();
}

}  // namespace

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

std::expected<Latest, std::string> run(const Options& options, std::stop_token stop) {
    PostRequest request;
    request.url = options.origin + std::string(REQUEST_PATH);
    request.body = request_body();
    request.user_agent = std::string(USER_AGENT_PRODUCT);
    request.user_agent += APP_VERSION;
    request.ca_file = options.ca_file;
    request.timeout = options.timeout;
    const std::expected<std::string, std::string> body = post_json(request, std::move(stop));
    if (!body) return std::unexpected(body.error());
    return read_reply(*body);
}

std::string humanize_ago(std::uint64_t stamp_ms, std::uint64_t now_ms) {
    const std::uint64_t elapsed = now_ms > stamp_ms ? now_ms - stamp_ms : 0;
    if (elapsed < 90'000) return "just now";
    if (elapsed < 3'600'000) return std::to_string(elapsed / 60'000) + " min ago";
    if (elapsed < 172'800'000) return std::to_string(elapsed / 3'600'000) + " h ago";
    return std::to_string(elapsed / 86'400'000) + " days ago";
}

std::string humanize_ago(std::uint64_t stamp_ms) { return humanize_ago(stamp_ms, system_now_ms()); }

std::optional<std::filesystem::path> cache_path() {
    std::optional<paths::Path> root = paths::company_root();
    if (!root) return std::nullopt;
    return *root / paths::PRODUCT_FOLDER / CACHE_FILE;
}

std::expected<Cache, std::string> read_cache_file(const std::filesystem::path& file) {
    // A named pipe or a device in its place must neither block the editor's
    // frame nor be read for ever.
    auto text = paths::read_own_file(file, MAX_CACHE_BYTES, "larger than 1 MiB");
    if (!text) return std::unexpected(std::move(text.error()));
    if (!*text) return Cache{};
    record::Result<Cache> cache = record::from_json<Cache>(**text);
    return cache ? *cache : Cache{};
}

Cache read_cache(const std::filesystem::path& file) { return read_cache_file(file).value_or(Cache{}); }

void write_cache(const std::filesystem::path& file, const Cache& cache) {
    if (!paths::ensure(file.parent_path())) return;
    // What the reader refused is not the cache's to replace.
    if (!read_cache_file(file)) return;
    (void)paths::replace_file(file, record::to_json(cache, record::Style::Pretty));
}

Checker::Checker(Options options) : options_(std::move(options)) {}

Checker::~Checker() { stop(); }

std::uint64_t Checker::now_ms() const { return clock_now_ms(options_); }

void Checker::load_cache_if_needed() {
    if (state_.cache_loaded) return;
    state_.cache_loaded = true;
    const std::optional<std::filesystem::path> file = cache_path();
    std::expected<Cache, std::string> read = file ? read_cache_file(*file) : Cache{};
    if (!read) {
        paths::say_once("Update cache not read: " + file->string() + ": " + read.error() + "; the file is left as it is");
        read = Cache{};
    }
    const Cache& cache = *read;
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
