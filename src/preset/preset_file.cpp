/*
 * Converts preset records between parsed JSON values and C++ structs, and normalises parsed text
 * before the records are read from it. parse_file_text yields a value with sorted, unique members;
 * PresetFile::read_json then hands that value's parts to the readers of the nested records, and an
 * error from one of them is passed up unchanged in place of a half-filled record. The write_json
 * overloads go the other way and nest in the same manner. The field tables and the switch
 * statements share one numbering, so they have to be edited together.
 */
#include "preset/preset_file.h"

#include <algorithm>

#include "record/utf8.h"

namespace preset {
namespace {

using record::assign;
using record::Status;
using record::Value;

// A row's position is the case number in PresetMeta::read_json: "tags" is row 3 and case 3 reads
// it. The last row is handled by `default`, so a row appended without a case of its own would be
// read into `thumb`.
constexpr std::array<record::FieldRule, 8> META_FIELDS{{
    {"name", false, false},
    {"author", false, false},
    {"category", false, false},
    {"tags", false, false},
    {"description", false, false},
    {"created", false, false},
    {"app_version", false, false},
    {"thumb", false, false},
}};

constexpr std::array<record::FieldRule, 4> ENTRY_FIELDS{{
    {"slot", true, true},
    {"name", true, true},
    {"ref", false, false},
    {"embedded", false, false},
}};

// Rows pair with the cases of PresetFile::read_json, with "wavetables", row 7, taken by `default`.
// write_json emits the keys in this same order, which is not byte order.
constexpr std::array<record::FieldRule, 8> FILE_FIELDS{{
    {"format", true, true},
    {"version", true, true},
    {"meta", false, false},
    {"engine", true, true},
    {"visual", false, false},
    {"host", false, false},
    {"liquid_lab", false, false},
    {"wavetables", false, false},
}};

// Null and empty text stay distinct: null gives an empty optional, while a string of no characters
// gives an optional that holds "". write_optional_text keeps the same distinction on the way out.
record::Result<std::optional<std::string>> read_optional_text(const Value& v) {
    if (v.is_null()) return std::optional<std::string>{};
    auto s = record::read_string(v);
    if (!s) return std::unexpected(std::move(s.error()));
    return std::optional<std::string>{std::move(*s)};
}

// One bad element fails the whole list, and the tags gathered before it are dropped. Null is
// refused too, since it is not an array; no tags is written as an empty array.
record::Result<std::vector<std::string>> read_tags(const Value& v) {
    if (v.kind != Value::Kind::Array) return std::unexpected(record::invalid_type(v, "a sequence"));
    std::vector<std::string> out;
    out.reserve(v.items.size());
    for (const Value& item : v.items) {
        auto s = record::read_string(item);
        if (!s) return std::unexpected(std::move(s.error()));
        out.push_back(std::move(*s));
    }
    return out;
}

// Null clears the target and counts as success, which matches the null that write_json puts for an
// absent record. On failure `into` keeps what it held, because it is assigned only after
// T::read_json has succeeded.
template <class T>
Status read_optional_record(const Value& v, std::optional<T>& into) {
    if (v.is_null()) {
        into.reset();
        return {};
    }
    auto r = T::read_json(v);
    if (!r) return std::unexpected(std::move(r.error()));
    into = std::move(*r);
    return {};
}

// Entries are gathered in a local vector in file order, so `into` changes only once all of them
// have been read.
Status read_entries(const Value& v, std::vector<WavetableEntry>& into) {
    if (v.kind != Value::Kind::Array) return std::unexpected(record::invalid_type(v, "a sequence"));
    std::vector<WavetableEntry> out;
    out.reserve(v.items.size());
    for (const Value& item : v.items) {
        auto e = WavetableEntry::read_json(item);
        if (!e) return std::unexpected(std::move(e.error()));
        out.push_back(std::move(*e));
    }
    into = std::move(out);
    return {};
}

void write_optional_text(record::Writer& w, const std::optional<std::string>& t) {
    if (t) {
        w.string(*t);
    } else {
        w.null();
    }
}

}  // namespace

record::Result<PresetMeta> PresetMeta::read_json(const Value& v) {
    PresetMeta m;
    // The callback fills `m` by row number; a member it is not called for keeps the struct's
    // default.
    auto status = record::read_struct(v, "PresetMeta", META_FIELDS, [&](std::size_t i, const Value& x) -> Status {
        switch (i) {
            case 0: return assign(record::read_string(x), m.name);
            case 1: return assign(record::read_string(x), m.author);
            case 2: return assign(record::read_string(x), m.category);
            case 3: return assign(read_tags(x), m.tags);
            case 4: return assign(record::read_string(x), m.description);
            case 5: return assign(record::read_string(x), m.created);
            case 6: return assign(record::read_string(x), m.app_version);
            default: return assign(read_optional_text(x), m.thumb);
        }
    });
    if (!status) return std::unexpected(std::move(status.error()));
    return m;
}

record::Result<WavetableEntry> WavetableEntry::read_json(const Value& v) {
    WavetableEntry e;
    auto status = record::read_struct(v, "WavetableEntry", ENTRY_FIELDS, [&](std::size_t i, const Value& x) -> Status {
        switch (i) {
            case 0: return assign(record::read_integer<std::uint64_t>(x, 0), e.slot);
            case 1: return assign(record::read_string(x), e.name);
            case 2: return assign(read_optional_text(x), e.ref);
            default: return assign(read_optional_text(x), e.embedded);
        }
    });
    if (!status) return std::unexpected(std::move(status.error()));
    return e;
}

// Same result as the overload below, for callers with no use for the warnings: they are collected
// and dropped.
record::Result<PresetFile> PresetFile::read_json(const Value& v) {
    std::vector<std::string> ignored;
    return read_json(v, ignored);
}

// `warnings` is passed on to the engine state's reader alone. Nothing here clears it, so one
// vector can gather the messages of several reads, and a failed read may leave some behind.
record::Result<PresetFile> PresetFile::read_json(const Value& v, std::vector<std::string>& warnings) {
    PresetFile f;
    auto status = record::read_struct(v, "PresetFile", FILE_FIELDS, [&](std::size_t i, const Value& x) -> Status {
        switch (i) {
            case 0: return assign(record::read_string(x), f.format);
            case 1: return assign(record::read_integer<std::uint32_t>(x, FORMAT_VERSION), f.version);
            case 2: return assign(PresetMeta::read_json(x), f.meta);
            case 3: return assign(audio::state::TesseluneState::read_json(x, warnings), f.engine);
            case 4: return read_optional_record(x, f.visual);
            case 5: return read_optional_record(x, f.host);
            case 6:
                if (x.is_null()) {
                    f.liquid_lab.reset();
                } else {
                    // The value is copied whole without looking inside, and write_json emits it
                    // the same way, so its content passes through a load and a save unexamined.
                    // Null is stored as absent.
                    f.liquid_lab = x;
                }
                return {};
            default: return read_entries(x, f.wavetables);
        }
    });
    if (!status) return std::unexpected(std::move(status.error()));
    return f;
}

void write_json(record::Writer& w, const PresetMeta& m) {
    w.begin_object();
    w.key("name");
    w.string(m.name);
    w.key("author");
    w.string(m.author);
    w.key("category");
    w.string(m.category);
    w.key("tags");
    w.begin_array();
    for (const std::string& t : m.tags) w.string(t);
    w.end_array();
    w.key("description");
    w.string(m.description);
    w.key("created");
    w.string(m.created);
    w.key("app_version");
    w.string(m.app_version);
    // An absent thumbnail leaves its key out altogether, whereas the optional fields of the other
    // two records are written as null.
    if (m.thumb) {
        w.key("thumb");
        w.string(*m.thumb);
    }
    w.end_object();
}

void write_json(record::Writer& w, const WavetableEntry& e) {
    w.begin_object();
    w.key("slot");
    w.unsigned_integer(e.slot);
    w.key("name");
    w.string(e.name);
    w.key("ref");
    write_optional_text(w, e.ref);
    w.key("embedded");
    write_optional_text(w, e.embedded);
    w.end_object();
}

// The optional parts are always present as keys, with null for an absent one. The text is not
// sorted here: parse_file_text sorts on reading, and the in-place rewriters sort before they
// write.
void write_json(record::Writer& w, const PresetFile& f) {
    w.begin_object();
    w.key("format");
    w.string(f.format);
    w.key("version");
    w.unsigned_integer(f.version);
    w.key("meta");
    write_json(w, f.meta);
    w.key("engine");
    write_json(w, f.engine);
    w.key("visual");
    if (f.visual) {
        write_json(w, *f.visual);
    } else {
        w.null();
    }
    w.key("host");
    if (f.host) {
        write_json(w, *f.host);
    } else {
        w.null();
    }
    w.key("liquid_lab");
    if (f.liquid_lab) {
        w.value(*f.liquid_lab);
    } else {
        w.null();
    }
    w.key("wavetables");
    w.begin_array();
    for (const WavetableEntry& e : f.wavetables) write_json(w, e);
    w.end_array();
    w.end_object();
}

// Has to work on a value that has not been through sort_members, since the rewriters test the file
// before sorting it. A "format" of the right text followed by a second "format" holding 1
// therefore gives false.
bool is_v2(const Value& v) {
    if (v.kind != Value::Kind::Object) return false;
    // With a repeated key the last one counts, as for every reader of the file.
    for (std::size_t i = v.keys.size(); i-- > 0;) {
        if (v.keys[i] == "format") return v.items[i].kind == Value::Kind::String && v.items[i].text == FORMAT;
    }
    return false;
}

void sort_members(Value& v) {
    // Children come first and for arrays too, because the early returns below would otherwise skip
    // unsorted objects nested in an array or in an object already in order. keys[i] belongs to
    // items[i], so every move below is made on both vectors.
    for (Value& item : v.items) sort_members(item);
    if (v.kind != Value::Kind::Object) return;
    const std::size_t n = v.keys.size();
    bool ascending = true;
    // The strict comparison makes equal neighbours count as out of order, which sends an object
    // with a repeated key on to the removal step below.
    for (std::size_t i = 1; i < n && ascending; ++i) ascending = v.keys[i - 1] < v.keys[i];
    if (ascending) return;
    std::vector<std::uint32_t> order(n);
    for (std::size_t i = 0; i < n; ++i) order[i] = static_cast<std::uint32_t>(i);
    // order[i] becomes the old position of the member that belongs at i: keys c, a, b give 1, 2,
    // 0. Stability keeps equal keys in file order, on which the choice of the last value rests.
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return v.keys[a] < v.keys[b]; });
    // Moved into place cycle by cycle: a large object is never held twice.
    for (std::size_t i = 0; i < n; ++i) {
        if (order[i] == i) continue;
        // With c, a, b and order 1, 2, 0, the member c is lifted out, a moves to place 0, b to
        // place 1, and c is put down at place 2, where the cycle closes.
        Value item = std::move(v.items[i]);
        std::string key = std::move(v.keys[i]);
        std::size_t j = i;
        for (;;) {
            const std::size_t from = order[j];
            // Marks place j as settled, so the outer loop skips it later instead of turning the
            // same cycle again.
            order[j] = static_cast<std::uint32_t>(j);
            if (from == i) break;
            v.items[j] = std::move(v.items[from]);
            v.keys[j] = std::move(v.keys[from]);
            j = from;
        }
        v.items[j] = std::move(item);
        v.keys[j] = std::move(key);
    }
    // Of a key written twice, the last value: the later of equal keys after a stable sort.
    std::size_t kept = 0;
    // For a, a, b the first a is skipped, the second goes to place 0 and b to place 1, leaving
    // `kept` at 2. Writes land only below i, so the keys compared next have not been moved from;
    // the `kept != i` test avoids moving a member onto itself.
    for (std::size_t i = 0; i < n; ++i) {
        if (i + 1 < n && v.keys[i + 1] == v.keys[i]) continue;
        if (kept != i) {
            v.keys[kept] = std::move(v.keys[i]);
            v.items[kept] = std::move(v.items[i]);
        }
        ++kept;
    }
    v.keys.erase(v.keys.begin() + static_cast<std::ptrdiff_t>(kept), v.keys.end());
    v.items.erase(v.items.begin() + static_cast<std::ptrdiff_t>(kept), v.items.end());
}

// A parse error is returned untouched; only a parsed value is sorted.
record::Result<Value> parse_file_text(std::string_view text) {
    auto value = record::parse(text);
    if (value) sort_members(*value);
    return value;
}

// Only the last extension goes: "a.b.tsl2" gives "a.b". A name such as ".tsl2" is all stem and
// stays whole, and a path ending in a separator gives an empty text.
std::string path_stem(const std::filesystem::path& path) {
    return record::to_utf8_lossy(path.filename().stem().native());
}

bool is_blank(std::string_view text) { return record::trim(text).empty(); }

}  // namespace preset
