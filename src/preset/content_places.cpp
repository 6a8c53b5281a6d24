#include "preset/content_places.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <map>

#include "ovp/beneath.h"
#include "ovp/package.h"
#include "paths/file_guards.h"
#include "paths/paths.h"
#include "preset/wav_table.h"
#include "record/utf8.h"

namespace preset {
namespace fs = std::filesystem;

ContentPlaces content_places() { return ContentPlaces{paths::wavetables_dir(), ovp::in_place_setup()}; }

record::Result<std::string> read_text_file(const fs::path& path) {
    // Without blocking, and only a plain file: a named pipe in the preset
    // folder must not hang a scan.
    auto text = paths::read_regular_file(path, MAX_TEXT_FILE_BYTES, "file is larger than 64 MiB");
    if (!text) return std::unexpected(std::move(text.error()));
    if (!record::is_valid_utf8(*text)) return std::unexpected(std::string("file is not valid UTF-8 text"));
    return std::move(*text);
}

record::Result<std::optional<ovp::ContentFile>> library_candidate(std::string_view ref, const ContentPlaces& places,
                                                                  ovp::PackageSnapshot& packages) {
    if (auto found = packages.wavetable_file(ref, places.wavetables)) {
        return std::optional<ovp::ContentFile>(std::move(*found));
    }
    if (!places.wavetables) return std::optional<ovp::ContentFile>{};
    const fs::path rel(ref);
    const bool climbs = std::any_of(rel.begin(), rel.end(), [](const fs::path& c) { return c == ".."; });
    if (ref.empty() || ref.find('\0') != std::string_view::npos || rel.has_root_name() || rel.has_root_directory() ||
        climbs) {
        return std::unexpected(std::string("fuori dalla libreria"));
    }
    const fs::path candidate = *places.wavetables / rel;
    std::error_code ec;
    // A file that does not exist is left for the reader to report; one that
    // does must stay inside the library through every link.
    if (fs::symlink_status(candidate, ec).type() != fs::file_type::not_found && !ec &&
        !ovp::resolves_inside(*places.wavetables, candidate)) {
        return std::unexpected(std::string("fuori dalla libreria"));
    }
    return std::optional<ovp::ContentFile>(ovp::ContentFile{*places.wavetables, std::string(ref)});
}

namespace {

// The file opened beneath its root. An absolute link is refused by the open;
// when every link on the way, resolved, still leads to a place inside the
// root, that place is opened instead (beneath the root again, so a link
// swapped in meanwhile cannot lead out).
record::Result<ovp::Fd> open_content(const ovp::ContentFile& file) {
    auto fd = ovp::open_beneath(file.root, file.relative);
    if (!fd && fd.error() == EXDEV) {
        std::error_code ec;
        const fs::path root = fs::canonical(file.root, ec);
        const fs::path real = ec ? fs::path() : fs::canonical(file.path(), ec);
        if (!ec && ovp::resolves_inside(root, real)) {
            const std::string relative = real.lexically_relative(root).generic_string();
            if (!relative.empty() && relative != ".") fd = ovp::open_beneath(root, relative);
        }
    }
    if (!fd) {
        if (fd.error() == EXDEV || fd.error() == ELOOP) return std::unexpected(std::string("fuori dalla libreria"));
        return std::unexpected(std::string(std::strerror(fd.error())));
    }
    return std::move(*fd);
}

record::Status check_finite(const std::vector<float>& samples) {
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (!std::isfinite(samples[i])) {
            return std::unexpected("campione non finito alla posizione " + std::to_string(i));
        }
    }
    return {};
}

}  // namespace

WavReads::Read WavReads::read(const ovp::ContentFile& file) {
    auto fd = open_content(file);
    if (!fd) return Read{std::nullopt, std::unexpected(std::move(fd.error()))};
    struct stat st {};
    if (::fstat(fd->get(), &st) != 0) return Read{std::nullopt, std::unexpected(std::string(std::strerror(errno)))};
    const std::pair<std::uint64_t, std::uint64_t> id{static_cast<std::uint64_t>(st.st_dev),
                                                     static_cast<std::uint64_t>(st.st_ino)};
    auto known = by_file_.find(id);
    if (known == by_file_.end()) {
        auto samples = load_wavetable_wav_fd(fd->get());
        if (samples) {
            if (auto s = check_finite(*samples); !s) samples = std::unexpected(s.error());
        }
        known = by_file_.emplace(id, std::move(samples)).first;
    }
    return Read{id, known->second};
}

std::vector<std::string> collapse_repeats(std::vector<std::string> texts) {
    std::map<std::string_view, std::size_t> counts;
    for (const std::string& t : texts) ++counts[t];
    if (counts.size() == texts.size()) return texts;
    std::vector<std::string> out;
    out.reserve(counts.size());
    for (const std::string& t : texts) {
        const auto it = counts.find(t);
        if (it == counts.end() || it->second == 0) continue;
        out.push_back(it->second > 1 ? t + " (\u00d7" + std::to_string(it->second) + ")" : t);
        it->second = 0;
    }
    return out;
}

}  // namespace preset
