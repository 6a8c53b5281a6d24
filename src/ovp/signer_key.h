// The public keys whose signatures make a content package trusted. Only the
// public half lives in the repository; the matching secret key never does.
// Defined in one translation unit of its own (signer_key.cpp, the maker's
// key), so a test build of the plug-in can link another definition in its
// place without compiling anything else again.
#pragma once

#include <array>
#include <string_view>

namespace ovp {

extern const std::array<std::string_view, 1> TRUSTED_SIGNER_KEYS;

}  // namespace ovp
