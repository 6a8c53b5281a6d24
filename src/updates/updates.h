// The daily update check: asks the maker's service for the newest release on a
// short-lived worker thread, keeps the answer in one process-wide record and
// caches it in "updates.json" in the product folder.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "prefs/prefs.h"
#include "record/field_reader.h"
#include "record/json_writer.h"
#include "updates/reply.h"
#include "updates/service.h"
#include "updates/version_rules.h"

namespace updates {

// Followed by the program's version text.
inline constexpr std::string_view USER_AGENT_PRODUCT = "TesseluneV2/";
inline constexpr std::string_view REQUEST_PATH = "/api/v2/update/";
inline constexpr std::chrono::milliseconds REQUEST_TIMEOUT{10'000};
inline constexpr std::chrono::milliseconds AUTO_CHECK_DELAY{3'000};
inline constexpr std::uint64_t CHECK_INTERVAL_MS = 86'400'000;
// "tsl2-update-check" cut to the 15 characters Linux allows.
inline constexpr std::string_view THREAD_NAME = "tsl2-update-che";
inline constexpr std::string_view CACHE_FILE = "updates.json";

enum class Phase : std::uint8_t { Idle, Checking, Done, Error };

// Content of "updates.json".
struct Cache {
    std::uint64_t last_check_ms = 0;
    std::uint64_t last_ok_ms = 0;
    std::optional<Latest> latest;

    bool operator==(const Cache&) const = default;

    static record::Result<Cache> read_json(const record::Value& v);
};
void write_json(record::Writer& w, const Cache& cache);

// The process-wide record; guarded by its checker's mutex.
struct State {
    std::optional<Latest> latest;
    std::uint64_t last_check_ms = 0;  // ms since the epoch when the last check finished
    std::uint64_t last_ok_ms = 0;     // ms since the epoch when the last good check finished
    Phase phase = Phase::Idle;
    std::string error;  // with Phase::Error: the short text the status line shows
    bool started = false;       // the automatic check is decided for this process
    bool cache_loaded = false;  // "updates.json" has been read into this record
};

// The copy the editor shows.
struct Snapshot {
    std::optional<Latest> latest;
    Phase phase = Phase::Idle;
    std::string error;
    std::uint64_t last_check_ms = 0;
    std::uint64_t last_ok_ms = 0;
};

// Where a checker asks and when it is; the defaults are the real service and
// the system clock. Tests point it at a loopback server with their own CA.
struct Options {
    std::string origin{SERVICE_ORIGIN};  // "https://host[:port]", no path
    std::string ca_file;                 // empty: the system's trusted roots
    std::chrono::milliseconds timeout = REQUEST_TIMEOUT;
    std::chrono::milliseconds auto_delay = AUTO_CHECK_DELAY;
    std::function<std::uint64_t()> now_ms;  // empty: the system clock
};

// Milliseconds since the Unix epoch; 1 when the clock lies before it.
std::uint64_t system_now_ms();

// One request to the service, on the calling thread. The error is the status
// line's short text ("offline", "HTTP 500", "bad reply", ...). A stop request
// cuts the transfer short with "offline".
std::expected<Latest, std::string> run(const Options& options, std::stop_token stop = {});

// "just now", "N min ago", "N h ago" or "N days ago".
std::string humanize_ago(std::uint64_t stamp_ms, std::uint64_t now_ms);
std::string humanize_ago(std::uint64_t stamp_ms);

// company_root / "Tesselune V2" / "updates.json"; nothing without a home folder.
std::optional<std::filesystem::path> cache_path();
// The cache file: empty when missing or invalid; refused without blocking
// when it is no regular file of at most 1 MiB (a named pipe, a device, a
// folder), with the system's reason.
std::expected<Cache, std::string> read_cache_file(const std::filesystem::path& file);
// Never fails: a missing, refused or invalid file gives an empty cache.
Cache read_cache(const std::filesystem::path& file);
// Creates the folder, writes pretty JSON through a temporary file; errors are
// dropped. A file read_cache_file refuses is left as it is.
void write_cache(const std::filesystem::path& file, const Cache& cache);

// The state, its cache and the worker thread. The worker is a joinable thread
// owned here; destruction stops a running check and joins it.
class Checker {
public:
    explicit Checker(Options options = {});
    ~Checker();
    Checker(const Checker&) = delete;
    Checker& operator=(const Checker&) = delete;

    // Starts the automatic check when both preferences allow it and 24 hours
    // have passed since the last finished check; decided once per checker.
    void start_if_due(bool update_check, bool update_notice_shown);
    void start_if_due(const prefs::Prefs& p);
    // Starts a check unless one runs; a manual check starts without the delay.
    void spawn(bool manual);
    Snapshot snapshot();
    // Stops a running check and joins the worker; later checks may start again.
    void stop();
    // Waits until no check runs, at most `limit`; true when none runs.
    bool wait_idle(std::chrono::milliseconds limit);

private:
    void load_cache_if_needed();  // under mutex_
    void save_cache();            // under mutex_
    std::uint64_t now_ms() const;
    void check(std::stop_token stop, bool manual);

    Options options_;
    std::mutex mutex_;
    std::condition_variable_any changed_;
    State state_;
    std::mutex worker_mutex_;  // serialises starting and joining the worker
    std::jthread worker_;
};

// The process-wide checker, made on first use with the default options.
Checker& checker();
void start_if_due(const prefs::Prefs& p);
void spawn(bool manual);
Snapshot snapshot();
// Stops and joins the process-wide worker; the plug-in's entry calls it before
// its library may be unloaded.
void shutdown();

}  // namespace updates
