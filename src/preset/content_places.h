// Where the references a preset stores are looked up: the wavetable library
// and the content packages, with the keys whose packages are trusted.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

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

// Reads a whole file that must be UTF-8 text; the error is the system's text,
// or "file is not valid UTF-8 text".
record::Result<std::string> read_text_file(const std::filesystem::path& path);

// A reference that is not a package reference, as a file inside the library:
// the lookup of the stored-reference rules first, then the library joined
// with the reference as written. Nothing when neither applies. An absolute
// reference, one that climbs with "..", or one whose file lies outside the
// library once links are resolved gives the error "fuori dalla libreria" and
// is never opened.
record::Result<std::optional<std::filesystem::path>> library_candidate(std::string_view ref,
                                                                       const ContentPlaces& places,
                                                                       ovp::FactoryRootCache& cache);

}  // namespace preset
