// An editor state made under a temporary home, so neither the machine's
// preferences nor its packages take part.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include "gui/state/gui_state.h"
#include "paths/paths.h"
#include "support/scratch.h"

namespace gui_test {

class EditorHome {
public:
    EditorHome() {
        std::string folder = (test_support::run_temp_root() / "tsl2_editor_home_XXXXXX").string();
        EXPECT_NE(::mkdtemp(folder.data()), nullptr);
        path = folder;
        roots_ = std::make_unique<paths::ScopedTestRoots>(paths::TestRoots{path, path / "machine"});
    }
    ~EditorHome() {
        roots_.reset();
        // A writer the case left running fails the case here, rather than
        // ending the whole program with an exception out of a destructor.
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
        if (ec) ADD_FAILURE() << "the home " << path << " could not be removed: " << ec.message();
    }
    EditorHome(const EditorHome&) = delete;
    EditorHome& operator=(const EditorHome&) = delete;

    std::filesystem::path path;

private:
    std::unique_ptr<paths::ScopedTestRoots> roots_;
};

}  // namespace gui_test
