// What the update check sends and what it takes from the answer: the request
// body, the release record, the reading of a reply and the address filter.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "record/field_reader.h"
#include "record/json_writer.h"
#include "version/version.h"

namespace updates {

inline constexpr std::string_view REQUEST_VERSION = version::REQUEST_VERSION;  // sent in the request
inline constexpr std::string_view PRODUCT_CODE = "TSL2";
inline constexpr std::string_view OS_NAME = "linux";
#if defined(__x86_64__)
inline constexpr std::string_view ARCH_NAME = "x86_64";
#elif defined(__aarch64__)
inline constexpr std::string_view ARCH_NAME = "aarch64";
#else
#error "no update-request architecture name for this machine"
#endif
inline constexpr std::string_view CHANNEL = "stable";

// The newest release as the service reported it; field order is the key order
// of the cache file.
struct Latest {
    std::string version;
    std::string released;       // at most 32 characters
    std::string notes;          // at most 2000 characters, then "…" when cut
    std::string url;            // empty, or accepted by sanitize_url
    std::string installer_url;  // empty, or accepted by sanitize_url

    bool operator==(const Latest&) const = default;

    // Cache reading: missing keys are empty texts, unknown keys skipped.
    static record::Result<Latest> read_json(const record::Value& v);
};
void write_json(record::Writer& w, const Latest& latest);

// The compact JSON body of the request, keys in alphabetical order.
std::string request_body();

// Reads a reply body into the release it names; the error is the status
// line's short text ("bad reply", "no latest", "bad version", the service's
// error code or "error").
std::expected<Latest, std::string> read_reply(std::string_view body);

// The trimmed address when it is https on an allowed host without user part
// or port, else an empty text.
std::string sanitize_url(std::string_view text);

}  // namespace updates
