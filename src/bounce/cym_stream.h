// The recorded visual signal read back in step with the bounce's frames:
// the last 4096 (X, Y, Z) triples up to a sample index are the scope points
// of that frame.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "paths/file_guards.h"

namespace bounce {

inline constexpr std::size_t CYM_RING_TRIPLES = 4096;
using ScopePoints = std::array<float, CYM_RING_TRIPLES * 3>;

class CymStream {
public:
    // The system's error text when cym.f32 cannot be opened; only a regular
    // file is read (paths::open_regular_file).
    static std::expected<std::unique_ptr<CymStream>, std::string> open(const std::filesystem::path& path);

    // Reads until n triples were read in all or the file ends; after the end
    // every call returns at once.
    void advance_to(std::uint64_t n);
    // The ring, oldest triple first; zeros before anything was read.
    std::unique_ptr<ScopePoints> snapshot() const;

    std::uint64_t triples_read() const { return read_; }

private:
    CymStream() = default;
    std::size_t write_ = 0;
    std::uint64_t read_ = 0;
    std::unique_ptr<ScopePoints> ring_ = std::make_unique<ScopePoints>();
    paths::OpenFile in_;
    char buffer_[8192];
    std::size_t buffered_ = 0;  // bytes in buffer_
    std::size_t taken_ = 0;     // of which already used
    bool ended_ = false;
};

}  // namespace bounce
