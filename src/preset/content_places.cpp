#include "preset/content_places.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "ovp/package.h"
#include "paths/paths.h"
#include "record/utf8.h"

namespace preset {
namespace fs = std::filesystem;

ContentPlaces content_places() { return ContentPlaces{paths::wavetables_dir(), ovp::in_place_setup()}; }

record::Result<std::string> read_text_file(const fs::path& path) {
    // Without blocking, and only a plain file: a named pipe in the preset
    // folder must not hang a scan.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::unexpected(std::string(std::strerror(S_ISDIR(st.st_mode) ? EISDIR : EINVAL)));
    }
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            ::close(fd);
            return std::unexpected(std::string(std::strerror(error)));
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (!record::is_valid_utf8(text)) return std::unexpected(std::string("file is not valid UTF-8 text"));
    return text;
}

record::Result<std::optional<fs::path>> library_candidate(std::string_view ref, const ContentPlaces& places,
                                                          ovp::FactoryRootCache& cache) {
    if (auto found = ovp::resolve_wavetable_ref(ref, places.wavetables, places.packages, cache)) {
        return std::optional<fs::path>(std::move(*found));
    }
    if (!places.wavetables) return std::optional<fs::path>{};
    const fs::path rel(ref);
    const bool climbs = std::any_of(rel.begin(), rel.end(), [](const fs::path& c) { return c == ".."; });
    if (ref.empty() || ref.find('\0') != std::string_view::npos || rel.has_root_name() || rel.has_root_directory() ||
        climbs) {
        return std::unexpected(std::string("fuori dalla libreria"));
    }
    fs::path candidate = *places.wavetables / rel;
    std::error_code ec;
    // A file that does not exist is left for the reader to report; one that
    // does must stay inside the library through every link.
    if (fs::symlink_status(candidate, ec).type() != fs::file_type::not_found && !ec &&
        !ovp::resolves_inside(*places.wavetables, candidate)) {
        return std::unexpected(std::string("fuori dalla libreria"));
    }
    return std::optional<fs::path>(std::move(candidate));
}

}  // namespace preset
