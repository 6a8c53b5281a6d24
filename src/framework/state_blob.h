// The plug-in state a host keeps in its project: an unsigned 64-bit
// little-endian length, then compact JSON with "version", "params" (every
// parameter's plain value, tagged by kind) and "fields" (persisted records).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "framework/param.h"
#include "record/json_value.h"

namespace framework {

// Persisted records by key; keys in byte order.
using PersistedFields = std::map<std::string, std::string>;

// What a plug-in gives the framework to save and restore.
class Persistable {
public:
    virtual ~Persistable() = default;
    virtual std::vector<ParamEntry> param_map() = 0;
    virtual PersistedFields serialize_fields() const = 0;
    virtual void deserialize_fields(const PersistedFields& fields) = 0;
};

// The largest state (every table of the engine state embedded) is a few
// megabytes; as presets, 64 MiB leaves room.
inline constexpr std::uint64_t MAX_STATE_BYTES = 64ull << 20;

// Reads up to `size` bytes into `buffer`: the count read, 0 at the end of the
// stream, negative on an error (the shape of a host's input stream).
using StreamRead = std::function<std::int64_t(void* buffer, std::uint64_t size)>;

// The whole blob, length prefix included. Two saves of an unchanged plug-in
// give the same bytes.
std::string save_state(Persistable& plugin, std::string_view version);

// Reads the blob incrementally (never trusting the length field for an
// allocation before the bytes have arrived), then sets the listed parameters
// whose kind matches and hands "fields" to the plug-in. A refused or broken
// blob changes nothing. The set parameters' smoothers jump to the new values.
record::Status load_state(Persistable& plugin, const StreamRead& read);

}  // namespace framework
