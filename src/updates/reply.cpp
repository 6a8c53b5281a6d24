#include "updates/reply.h"

#include <algorithm>
#include <array>
#include <cstddef>

#include "record/json_value.h"
#include "record/utf8.h"
#include "updates/service.h"
#include "updates/version_rules.h"

namespace updates {

namespace {

constexpr std::size_t MAX_NOTES_CHARS = 2000;
constexpr std::size_t MAX_RELEASED_CHARS = 32;
constexpr std::size_t MAX_URL_BYTES = 512;
constexpr std::string_view ELLIPSIS = "\xE2\x80\xA6";  // "…"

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
    out.version = std::string(record::trim(text_of("version")));
    const std::string_view notes = record::trim(text_of("notes"));
    const std::string_view released = record::trim(text_of("released"));
    const std::string_view url = record::trim(text_of("url"));
    const std::string_view installer_url = record::trim(text_of("installer_url"));
    if (is_ambiguous) return std::unexpected("bad reply");
    if (!parse_version(out.version)) return std::unexpected("bad version");

    const std::size_t notes_bytes = record::prefix_bytes(notes, MAX_NOTES_CHARS);
    out.notes = std::string(notes.substr(0, notes_bytes));
    if (notes_bytes < notes.size()) out.notes += ELLIPSIS;
    out.released = std::string(released.substr(0, record::prefix_bytes(released, MAX_RELEASED_CHARS)));
    out.url = sanitize_url(url);
    out.installer_url = sanitize_url(installer_url);
    return out;
}

std::string sanitize_url(std::string_view text) {
    const std::string_view s = record::trim(text);
    if (s.empty() || s.size() > MAX_URL_BYTES) return {};
    for (std::size_t at = 0; at < s.size();) {
        const record::CodePoint cp = record::decode_utf8(s, at);
        if (cp.length == 0) return {};
        if (cp.value <= 32 || (cp.value >= 127 && cp.value <= 159) || record::is_white_space(cp.value)) return {};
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

}  // namespace updates
