// The built standalone on a private Xvfb with a file dialog open: IMPORT
// WAV or Load clicked with real input brings up a stand-in dialog that
// waits (a script whose child holds its output open, as a program that
// starts helpers does); SIGTERM, Ctrl+Q or closing the window ends the
// program at once and the dialog with it, child included.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/standalone_rig.h"

namespace {

using support::has_process_ended;

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Places in the 1180 x 760 window.
constexpr int LOAD_X = 776, LOAD_Y = 19;
constexpr int COLLAPSE_ALL_X = 245, COLLAPSE_ALL_Y = 146;
constexpr int OSCILLATOR_X = 147, OSCILLATOR_Y = 207;
constexpr int IMPORT_WAV_X = 72, IMPORT_WAV_Y = 307;

pid_t read_dialog_pid(const fs::path& file) {
    std::ifstream in(file);
    long pid = 0;
    in >> pid;
    return static_cast<pid_t>(pid);
}

class DialogStandaloneTest : public test_support::StandaloneRig {
protected:
    void SetUp() override {
        StandaloneRig::SetUp();
        if (HasFatalFailure()) return;
        bin_ = home_ / "bin";
        fs::create_directories(bin_);
        {
            std::ofstream script(bin_ / "zenity");
            script << "#!/bin/sh\n"
                   << "sleep 600 &\n"
                   << "echo $! > '" << (home_ / "helper.tmp").string() << "'\n"
                   << "mv '" << (home_ / "helper.tmp").string() << "' '" << (home_ / "helper.pid").string() << "'\n"
                   << "echo $$ > '" << (home_ / "dialog.tmp").string() << "'\n"
                   << "mv '" << (home_ / "dialog.tmp").string() << "' '" << (home_ / "dialog.pid").string() << "'\n"
                   << "wait\n";
        }
        ::chmod((bin_ / "zenity").c_str(), 0755);
    }
    void TearDown() override {
        // What a failing case left behind goes with it.
        for (const char* name : {"helper.pid", "dialog.pid"}) {
            if (const pid_t pid = read_dialog_pid(home_ / name); pid > 0 && !has_process_ended(pid)) ::kill(pid, SIGKILL);
        }
        StandaloneRig::TearDown();
    }

    fs::path bin_;
};

TEST_F(DialogStandaloneTest, StoppingTheProgramEndsItsOpenDialogAtOnce) {
    // How the person ends the program.
    enum class Stop { Sigterm, CtrlQ, CloseWindow };
    struct Case {
        const char* name;
        bool is_import;
        Stop stop;
    };
    const Case cases[] = {
        {"Load, then SIGTERM", false, Stop::Sigterm},
        {"IMPORT WAV, then Ctrl+Q", true, Stop::CtrlQ},
        {"IMPORT WAV, then the window closed", true, Stop::CloseWindow},
    };
    ASSERT_NO_FATAL_FAILURE(write_prefs());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(home_ / "dialog.pid");
        fs::remove(home_ / "helper.pid");
        const auto p = start({"PATH=" + bin_.string() + ":/usr/bin:/bin"});
        ASSERT_TRUE(p);
        if (c.is_import) {
            click(COLLAPSE_ALL_X, COLLAPSE_ALL_Y);
            click(OSCILLATOR_X, OSCILLATOR_Y);
            click(IMPORT_WAV_X, IMPORT_WAV_Y);
        } else {
            click(LOAD_X, LOAD_Y);
        }
        ASSERT_TRUE(eventually([&] { return fs::exists(home_ / "dialog.pid"); })) << "no dialog came\n" << p->err();
        const pid_t dialog = read_dialog_pid(home_ / "dialog.pid");
        const pid_t helper = read_dialog_pid(home_ / "helper.pid");
        ASSERT_GT(dialog, 0);
        ASSERT_GT(helper, 0);

        const auto asked = std::chrono::steady_clock::now();
        switch (c.stop) {
            case Stop::Sigterm: p->signal(SIGTERM); break;
            case Stop::CtrlQ: chord({XK_Control_L}, XK_q); break;
            case Stop::CloseWindow: {
                // What a window manager sends when the user closes the window.
                XEvent e{};
                e.xclient.type = ClientMessage;
                e.xclient.window = window_;
                e.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
                e.xclient.format = 32;
                e.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
                e.xclient.data.l[1] = CurrentTime;
                XSendEvent(display_, window_, False, NoEventMask, &e);
                XFlush(display_);
                break;
            }
        }
        // The dialog waits ten minutes: a program that waits for it runs
        // far past this bound.
        const std::optional<int> status = p->wait_exit(PATIENCE * bounded::TIME_SCALE);
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
        ASSERT_EQ(status, 0) << "the program waited for its dialog\n" << p->err();
        std::printf("[ %s ] exited %lld ms after it was asked\n", c.name, static_cast<long long>(took.count()));
        EXPECT_TRUE(eventually([&] { return has_process_ended(dialog) && has_process_ended(helper); }, PATIENCE))
            << "the dialog (" << dialog << ") or what it started (" << helper << ") outlived the program";
    }
}

}  // namespace
