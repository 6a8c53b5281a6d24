#include "bounce/cym_stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace bounce {

std::expected<std::unique_ptr<CymStream>, std::string> CymStream::open(const std::filesystem::path& path) {
    std::unique_ptr<CymStream> stream(new CymStream);
    stream->in_.rdbuf()->pubsetbuf(stream->buffer_, sizeof stream->buffer_);
    errno = 0;
    stream->in_.open(path, std::ios::binary);
    if (!stream->in_.is_open()) return std::unexpected(std::string(std::strerror(errno != 0 ? errno : ENOENT)));
    return stream;
}

void CymStream::advance_to(std::uint64_t n) {
    while (read_ < n && !ended_) {
        float triple[3];
        if (!in_.read(reinterpret_cast<char*>(triple), sizeof triple)) {
            ended_ = true;  // a partial triple at the end is dropped
            break;
        }
        std::copy_n(triple, 3, ring_->begin() + static_cast<std::ptrdiff_t>(write_ * 3));
        write_ = (write_ + 1) % CYM_RING_TRIPLES;
        ++read_;
    }
}

std::unique_ptr<ScopePoints> CymStream::snapshot() const {
    auto out = std::make_unique<ScopePoints>();
    const auto split = ring_->begin() + static_cast<std::ptrdiff_t>(write_ * 3);
    std::copy(split, ring_->end(), out->begin());
    std::copy(ring_->begin(), split, out->begin() + (ring_->end() - split));
    return out;
}

}  // namespace bounce
