#include "preset/wav_table.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>

#include "ovp/beneath.h"

namespace preset {
namespace {

constexpr std::size_t SHORT_FILE_SAMPLES = 2 * WT_FRAME_SAMPLES;
constexpr std::size_t KEPT_SAMPLES = WT_MAX_FRAMES * WT_FRAME_SAMPLES;
constexpr sf_count_t CHUNK_FRAMES = 4096;

struct CloseFile {
    void operator()(SNDFILE* f) const { sf_close(f); }
};
using File = std::unique_ptr<SNDFILE, CloseFile>;

// libsndfile reads only through these callbacks: it never holds a descriptor,
// so it can close none.
struct Source {
    int fd;
    sf_count_t length;
    sf_count_t at = 0;
};

sf_count_t source_length(void* user) { return static_cast<Source*>(user)->length; }

sf_count_t source_seek(sf_count_t offset, int whence, void* user) {
    auto* s = static_cast<Source*>(user);
    const sf_count_t base = whence == SEEK_CUR ? s->at : whence == SEEK_END ? s->length : 0;
    sf_count_t to = 0;
    if (__builtin_add_overflow(base, offset, &to) || to < 0) return -1;
    s->at = to;
    return to;
}

sf_count_t source_read(void* buffer, sf_count_t count, void* user) {
    auto* s = static_cast<Source*>(user);
    if (count <= 0 || s->at >= s->length) return 0;
    count = std::min(count, s->length - s->at);
    sf_count_t done = 0;
    while (done < count) {
        const ssize_t got = ::pread(s->fd, static_cast<char*>(buffer) + done, static_cast<std::size_t>(count - done),
                                    static_cast<off_t>(s->at + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += got;
    }
    s->at += done;
    return done;
}

sf_count_t source_write(const void*, sf_count_t, void*) { return 0; }

sf_count_t source_tell(void* user) { return static_cast<Source*>(user)->at; }

bool is_integer_pcm(int format) {
    switch (format & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8:
        case SF_FORMAT_PCM_16:
        case SF_FORMAT_PCM_24:
        case SF_FORMAT_PCM_32: return true;
        default: return false;
    }
}

// Streams the first channel from the file's start, calling `take(index, x)`
// for every sample; returns the count. Integer PCM arrives left-justified in
// 32 bits, so one scale of 2^-31 is exactly 1 / 2^(bits - 1).
template <class Take>
std::size_t stream_first_channel(SNDFILE* f, const SF_INFO& info, Take&& take) {
    const auto channels = static_cast<std::size_t>(std::max(info.channels, 1));
    std::size_t n = 0;
    if (is_integer_pcm(info.format)) {
        std::vector<int> buffer(static_cast<std::size_t>(CHUNK_FRAMES) * channels);
        for (;;) {
            const sf_count_t got = sf_readf_int(f, buffer.data(), CHUNK_FRAMES);
            if (got <= 0) break;
            for (sf_count_t i = 0; i < got; ++i) {
                take(n++, static_cast<float>(buffer[static_cast<std::size_t>(i) * channels]) * 0x1p-31f);
            }
        }
    } else {
        std::vector<float> buffer(static_cast<std::size_t>(CHUNK_FRAMES) * channels);
        for (;;) {
            const sf_count_t got = sf_readf_float(f, buffer.data(), CHUNK_FRAMES);
            if (got <= 0) break;
            for (sf_count_t i = 0; i < got; ++i) take(n++, buffer[static_cast<std::size_t>(i) * channels]);
        }
    }
    return n;
}

std::vector<float> interpolate_one_frame(const std::vector<float>& src) {
    const std::size_t n = src.size();
    std::vector<float> out(WT_FRAME_SAMPLES);
    for (std::size_t i = 0; i < WT_FRAME_SAMPLES; ++i) {
        const float pos = static_cast<float>(i * (n - 1)) / static_cast<float>(WT_FRAME_SAMPLES - 1);
        const auto j = static_cast<std::size_t>(pos);
        const std::size_t k = std::min(j + 1, n - 1);
        out[i] = (src[k] - src[j]) * (pos - static_cast<float>(j)) + src[j];
    }
    return out;
}

void normalise_peak(std::vector<float>& samples) {
    float peak = 0.0f;
    for (float x : samples) peak = std::fmax(peak, std::fabs(x));  // fmax passes NaN over
    if (peak > 1e-6f) {
        const float r = 1.0f / peak;
        for (float& x : samples) x *= r;
    }
}

}  // namespace

record::Result<std::vector<float>> load_wavetable_wav(const std::filesystem::path& path) {
    // Opened without blocking and checked to be a plain file: a named pipe
    // placed where a wavetable belongs must not hang the loader.
    const ovp::Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) return std::unexpected(std::string(std::strerror(errno)));
    return load_wavetable_wav_fd(fd.get());
}

record::Result<std::vector<float>> load_wavetable_wav_fd(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::unexpected(std::string("not a regular file"));
    if (static_cast<std::uint64_t>(st.st_size) > WT_MAX_FILE_BYTES) {
        return std::unexpected(std::string("file troppo grande"));
    }
    Source source{fd, static_cast<sf_count_t>(st.st_size)};
    // Only a RIFF WAVE file goes to the audio library: for a file it does not
    // recognise it looks for resource-fork companions ("._" and
    // ".AppleDouble/" in the working folder when it has no file name) and
    // reads them.
    char magic[12] = {};
    if (source_read(magic, sizeof magic, &source) != sizeof magic ||
        (std::memcmp(magic, "RIFF", 4) != 0 && std::memcmp(magic, "RIFX", 4) != 0) ||
        std::memcmp(magic + 8, "WAVE", 4) != 0) {
        return std::unexpected(std::string("not a WAV file"));
    }
    source.at = 0;
    SF_VIRTUAL_IO io{&source_length, &source_seek, &source_read, &source_write, &source_tell};
    SF_INFO info{};
    File file(sf_open_virtual(&io, SFM_READ, &info, &source));
    if (!file) return std::unexpected(std::string(sf_strerror(nullptr)));
    const int container = info.format & SF_FORMAT_TYPEMASK;
    if (container != SF_FORMAT_WAV && container != SF_FORMAT_WAVEX) return std::unexpected(std::string("not a WAV file"));
    // Float files are taken as stored: no clipping, no scaling.
    sf_command(file.get(), SFC_SET_NORM_FLOAT, nullptr, SF_FALSE);
    if (!is_integer_pcm(info.format)) {
        const int float_data = info.format & SF_FORMAT_SUBMASK;
        if (float_data != SF_FORMAT_FLOAT && float_data != SF_FORMAT_DOUBLE) {
            // Compressed encodings are decoded to their normal range.
            sf_command(file.get(), SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);
        }
    }

    // First pass: count, keeping what a file of up to 64 whole frames needs.
    std::vector<float> kept;
    const std::size_t n = stream_first_channel(file.get(), info, [&](std::size_t i, float x) {
        if (i < KEPT_SAMPLES) kept.push_back(x);
    });
    if (n < WT_MIN_SAMPLES) return std::unexpected(std::string("file troppo corto"));

    std::vector<float> out;
    if (n < SHORT_FILE_SAMPLES) {
        out = interpolate_one_frame(kept);
    } else {
        const std::size_t whole = n / WT_FRAME_SAMPLES;
        const std::size_t frames = std::min(whole, WT_MAX_FRAMES);
        if (whole <= WT_MAX_FRAMES) {
            kept.resize(frames * WT_FRAME_SAMPLES);
            out = std::move(kept);
        } else {
            // Frames picked evenly, first and last included; a second pass
            // copies them so a long file is never held whole.
            std::vector<std::size_t> chosen(frames);
            for (std::size_t k = 0; k < frames; ++k) chosen[k] = k * (whole - 1) / (frames - 1);
            out.assign(frames * WT_FRAME_SAMPLES, 0.0f);
            if (sf_seek(file.get(), 0, SEEK_SET) < 0) return std::unexpected(std::string(sf_strerror(file.get())));
            std::size_t next = 0;
            stream_first_channel(file.get(), info, [&](std::size_t i, float x) {
                const std::size_t source_frame = i / WT_FRAME_SAMPLES;
                while (next < frames && chosen[next] < source_frame) ++next;
                if (next < frames && chosen[next] == source_frame) {
                    out[next * WT_FRAME_SAMPLES + i % WT_FRAME_SAMPLES] = x;
                }
            });
        }
    }
    normalise_peak(out);
    return out;
}

}  // namespace preset
