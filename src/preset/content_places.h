// Where the references a preset stores are looked up: the wavetable library
// and the content packages, with the keys whose packages are trusted.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <utility>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ovp/in_place.h"
#include "record/json_value.h"

namespace preset {

struct ContentPlaces {
    std::optional<std::filesystem::path> wavetables;  // nothing when there is no home folder
    ovp::InPlaceSetup packages;
};

// The user's library (created when missing) and package roots with the
// built-in signer key.
ContentPlaces content_places();

// Preset and previous-generation preset files above this size are refused
// before they are read: the largest a save can write is a few megabytes.
inline constexpr std::uint64_t MAX_TEXT_FILE_BYTES = 64ull << 20;

// Reads a whole file that must be UTF-8 text; the error is the system's text,
// "file is larger than 64 MiB", or "file is not valid UTF-8 text".
record::Result<std::string> read_text_file(const std::filesystem::path& path);

// A reference that is not a package reference, as a file inside the library:
// the lookup of the stored-reference rules first, then the library joined
// with the reference as written. Nothing when neither applies. An absolute
// reference, one that climbs with "..", or one whose file lies outside the
// library once links are resolved gives the error "fuori dalla libreria" and
// is never opened.
record::Result<std::optional<ovp::ContentFile>> library_candidate(std::string_view ref, const ContentPlaces& places,
                                                                  ovp::PackageSnapshot& packages);

// The wave files one load reads, kept by the file opened (device and inode):
// a file named in several spellings, or by several entries, is read once,
// and a file that failed fails again without being read. Samples that are not
// finite are refused ("campione non finito alla posizione {}"). A file is
// opened so that it cannot lead out of its folder: a path that does so gives
// "fuori dalla libreria"; a link with an absolute target that stays inside
// the folder is followed there.
class WavReads {
public:
    struct Read {
        std::optional<std::pair<std::uint64_t, std::uint64_t>> file;  // device, inode; none when not opened
        record::Result<std::vector<float>> samples;
    };
    Read read(const ovp::ContentFile& file);

private:
    std::map<std::pair<std::uint64_t, std::uint64_t>, record::Result<std::vector<float>>> by_file_;
};

// Repeated texts once each, in the order they first came, with " (×{n})"
// after one that came n > 1 times.
std::vector<std::string> collapse_repeats(std::vector<std::string> texts);

}  // namespace preset
