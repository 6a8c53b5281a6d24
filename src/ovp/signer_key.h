// The public keys whose signatures make a content package trusted. Only the
// public half lives here; the matching secret key never enters the repository.
#pragma once

#include <array>
#include <string_view>

namespace ovp {

inline constexpr std::array<std::string_view, 1> TRUSTED_SIGNER_KEYS{
    "9bf6e85535bcd36522bf7766972afb51f521643969f974ecfdbb1f8c053b05d8",
};

}  // namespace ovp
