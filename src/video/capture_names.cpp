/*
 * Names captures after a second and reserves the names on disk. Both claim functions start at the
 * second they are given and step forward until an exclusive create succeeds, so the empty file
 * itself is the reservation and no lock or counter is kept. A name already taken moves the search
 * on; another error ends it and goes back as text.
 */
#include "video/capture_names.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace video {

std::uint64_t unix_seconds() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

std::string capture_name(std::uint64_t stamp, std::string_view extension) {
    return "tesselune_" + std::to_string(stamp) + std::string(extension);
}

namespace {

enum class Claim { Made, Taken, Failed };

Claim create_file(const std::filesystem::path& path, int& error) {
    // O_EXCL makes the test and the creation one step, so two processes cannot both get the name.
    // A dangling link counts as taken too.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
        ::close(fd);
        return Claim::Made;
    }
    error = errno;
    return error == EEXIST ? Claim::Taken : Claim::Failed;
}

bool name_taken(const std::filesystem::path& path) {
    std::error_code ec;
    // symlink_status does not follow links, so a broken link still occupies the name. A status
    // that cannot be read counts as free.
    return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

}  // namespace

std::expected<RecordingNames, std::string> claim_recording(const std::filesystem::path& snapshots,
                                                           const std::optional<std::filesystem::path>& takes,
                                                           bool make_take, std::uint64_t now) {
    for (std::uint64_t s = now;; ++s) {
        const auto mp4 = snapshots / capture_name(s, ".mp4");
        std::optional<std::filesystem::path> take;
        if (takes) take = *takes / capture_name(s, ".take");
        // A take left from an earlier recording keeps its stem even when its MP4 is gone.
        if (take && !make_take && name_taken(*take)) continue;
        int error = 0;
        const Claim video = create_file(mp4, error);
        if (video == Claim::Failed) return std::unexpected(std::string(std::strerror(error)));
        if (video == Claim::Taken) continue;
        if (take && make_take) {
            if (::mkdir(take->c_str(), 0777) != 0) {
                // Kept before remove, which may change errno. The MP4 name is given back because
                // both names must share one stamp: if second 100 has a free MP4 name but a take
                // folder already there, the search goes on at 101.
                error = errno;
                std::filesystem::remove(mp4);
                if (error == EEXIST) continue;
                return std::unexpected(std::string(std::strerror(error)));
            }
        }
        return RecordingNames{s, mp4, make_take ? take : std::nullopt};
    }
}

std::expected<std::filesystem::path, std::string> claim_photo(const std::filesystem::path& snapshots,
                                                              std::uint64_t now) {
    for (std::uint64_t s = now;; ++s) {
        const auto png = snapshots / capture_name(s, ".png");
        int error = 0;
        const Claim claim = create_file(png, error);
        if (claim == Claim::Made) return png;
        if (claim == Claim::Failed) return std::unexpected(std::string(std::strerror(error)));
    }
}

}  // namespace video
