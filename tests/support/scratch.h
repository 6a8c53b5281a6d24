// Where a test writes its files. The test command gives each run a folder of
// its own (TSL2_TEST_TMP), so runs side by side on one machine never meet;
// inside it every folder and file name carries the process and a counter, so
// neither do two cases, two processes of one run, nor two uses in one case.
#pragma once

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace test_support {

// The run's folder: TSL2_TEST_TMP, else TMPDIR, else /tmp.
inline std::filesystem::path run_temp_root() {
    for (const char* name : {"TSL2_TEST_TMP", "TMPDIR"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value == '/') return value;
    }
    return "/tmp";
}

// A path inside the run's folder that no other use has had: `name` (which
// may end in an extension: "take.mp4"), the process and a counter. Nothing
// is made at the path; its parent exists.
inline std::filesystem::path scratch_path(std::string_view name) {
    static std::atomic<unsigned> counter{0};
    std::string flat(name);
    for (char& c : flat) {
        if (c == '/') c = '_';  // a parameterised case's name ("Case/3") stays one name
    }
    const std::filesystem::path given(flat);
    const std::string unique = given.stem().string() + "_" + std::to_string(::getpid()) + "_" +
                               std::to_string(counter.fetch_add(1)) + given.extension().string();
    const std::filesystem::path root = run_temp_root();
    std::filesystem::create_directories(root);
    return root / unique;
}

// A new empty folder of this use's own (see scratch_path).
inline std::filesystem::path scratch_dir(std::string_view name) {
    const std::filesystem::path dir = scratch_path(name);
    std::filesystem::create_directories(dir);
    return dir;
}

}  // namespace test_support
