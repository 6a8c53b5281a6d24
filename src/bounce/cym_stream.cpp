/*
 * Slides a window over a file of float triples. advance_to pulls bytes through a small buffer into
 * a ring, and snapshot copies the ring out in time order. The file position only moves forward, so
 * callers ask for growing indices; an n at or below the count already read changes nothing.
 */
#include "bounce/cym_stream.h"

#include <algorithm>
#include <cstring>

namespace bounce {

std::expected<std::unique_ptr<CymStream>, std::string> CymStream::open(const std::filesystem::path& path) {
    auto file = paths::open_regular_file(path);
    if (!file) return std::unexpected(std::move(file.error()));
    std::unique_ptr<CymStream> stream(new CymStream);
    stream->in_ = std::move(*file);
    return stream;
}

void CymStream::advance_to(std::uint64_t n) {
    constexpr std::size_t TRIPLE = 3 * sizeof(float);
    while (read_ < n && !ended_) {
        if (buffered_ - taken_ < TRIPLE) {
            // Keep the partial triple, fill the rest of the buffer behind it.
            const std::size_t kept = buffered_ - taken_;
            // A full buffer of 8192 bytes holds 682 triples and 8 bytes over; memmove, because the
            // two ranges may overlap.
            std::memmove(buffer_, buffer_ + taken_, kept);
            const std::int64_t got = in_.read(buffer_ + kept, sizeof buffer_ - kept);
            buffered_ = kept + static_cast<std::size_t>(std::max<std::int64_t>(got, 0));
            taken_ = 0;
            if (buffered_ < TRIPLE) {
                ended_ = true;  // a partial triple at the end is dropped
                break;
            }
        }
        float triple[3];
        std::memcpy(triple, buffer_ + taken_, TRIPLE);
        taken_ += TRIPLE;
        std::copy_n(triple, 3, ring_->begin() + static_cast<std::ptrdiff_t>(write_ * 3));
        write_ = (write_ + 1) % CYM_RING_TRIPLES;
        ++read_;
    }
}

std::unique_ptr<ScopePoints> CymStream::snapshot() const {
    auto out = std::make_unique<ScopePoints>();
    // write_ is the slot to be overwritten next, so it holds the oldest triple, or a zero one
    // until the ring has filled.
    const auto split = ring_->begin() + static_cast<std::ptrdiff_t>(write_ * 3);
    std::copy(split, ring_->end(), out->begin());
    std::copy(ring_->begin(), split, out->begin() + (ring_->end() - split));
    return out;
}

}  // namespace bounce
