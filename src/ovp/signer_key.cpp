// The maker's key, the only one the shipped programs trust. Nothing else may
// live in this file: a test build replaces the whole object with its own key.
#include "ovp/signer_key.h"

namespace ovp {

constinit const std::array<std::string_view, 1> TRUSTED_SIGNER_KEYS{
    "9bf6e85535bcd36522bf7766972afb51f521643969f974ecfdbb1f8c053b05d8",
};

}  // namespace ovp
