// Whether the test command has set up Mesa: scripts/test.sh installs it and
// sets TSL2_REQUIRE_GL=1, and there a test that finds no OpenGL fails
// instead of skipping. Elsewhere (a machine without EGL) it skips.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

namespace renderer_test {

inline bool gl_required() {
    const char* value = std::getenv("TSL2_REQUIRE_GL");
    return value != nullptr && std::string_view(value) == "1";
}

}  // namespace renderer_test

// Ends the test: a failure where OpenGL must be there, a skip elsewhere.
#define TSL2_NO_GL(why)                                                                   \
    do {                                                                                  \
        if (renderer_test::gl_required()) FAIL() << (why) << " (TSL2_REQUIRE_GL is set)"; \
        GTEST_SKIP() << (why);                                                            \
    } while (false)
