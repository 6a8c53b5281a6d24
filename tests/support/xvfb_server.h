// A private Xvfb for the tests that need an X display: started on first use
// on a free display number, named in DISPLAY for the test process and its
// children, and stopped at exit. With TSL2_USE_DISPLAY set, the DISPLAY
// already given is used instead.
#pragma once

#include <expected>
#include <string>

namespace test_support {

// The display name (":N"), or why there is none.
std::expected<std::string, std::string> ensure_x_display();

}  // namespace test_support
