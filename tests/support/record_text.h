// Builds JSON record texts member by member, so a test can state a record
// once and derive its variants (a key missing, repeated, changed, the array form).
#pragma once

#include <string>
#include <vector>

namespace test_support {

struct Member {
    std::string key;
    std::string value;  // JSON text
};
using Members = std::vector<Member>;

inline std::string object_text(const Members& members) {
    std::string out = "{";
    for (const Member& m : members) {
        if (out.size() > 1) out += ',';
        out += '"' + m.key + "\":" + m.value;
    }
    return out + "}";
}

// The array form: the first `count` member values, keys dropped.
inline std::string array_text(const Members& members, std::size_t count) {
    std::string out = "[";
    for (std::size_t i = 0; i < count && i < members.size(); ++i) {
        if (i > 0) out += ',';
        out += members[i].value;
    }
    return out + "]";
}

inline std::string array_text(const std::vector<std::string>& values) {
    std::string out = "[";
    for (const std::string& v : values) {
        if (out.size() > 1) out += ',';
        out += v;
    }
    return out + "]";
}

// Sets `key` to `value`, in place when present, else at the end.
inline Members with(Members members, const std::string& key, const std::string& value) {
    for (Member& m : members) {
        if (m.key == key) {
            m.value = value;
            return members;
        }
    }
    members.push_back({key, value});
    return members;
}

inline Members with(Members members, const Members& changes) {
    for (const Member& m : changes) members = with(std::move(members), m.key, m.value);
    return members;
}

inline Members without(Members members, const std::string& key) {
    std::erase_if(members, [&](const Member& m) { return m.key == key; });
    return members;
}

// Appends a member even when its key is already there (a repeated key).
inline Members plus(Members members, const std::string& key, const std::string& value) {
    members.push_back({key, value});
    return members;
}

}  // namespace test_support
