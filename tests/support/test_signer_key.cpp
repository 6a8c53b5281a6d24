// The signer key the test build of the plug-in trusts in place of the
// maker's. A key for tests only: its secret half sits in
// test_signer.h so the tests can sign fixture packages, and nothing
// that ships links this file.
#include "ovp/signer_key.h"

namespace ovp {

constinit const std::array<std::string_view, 1> TRUSTED_SIGNER_KEYS{
    "56e94849e61e14e952e7385bdf15bce81a87b44b16861349a8efb168db933585",
};

}  // namespace ovp
