// The built standalone program over hostile files a new user's machine could
// hold where the program keeps its own: the window draws, one line says what
// was refused, a stop signal ends the program within seconds, and what was
// planted keeps its bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "lab_genesis/take_format.h"
#include "support/count_of.h"
#include "support/planted_file.h"
#include "support/standalone_rig.h"
#include "support/take_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// How long SIGTERM may take to end the program: what a person waits for.
// An instrumented program's end (its threads joined, the leak check's scan
// of its heap, what the renderer has in flight) slows with the machine's
// load: a stop past the limit is held to three times the slowest stop of
// starts in order made after the case, up to STOP_REFERENCES of them while
// a stop is still past: beside busy work such stops ranged over ten times
// their usual length.
constexpr auto STOP_LIMIT = 5s * bounded::TIME_SCALE;
constexpr int LOADED_MACHINE_FACTOR = 3;
constexpr int STOP_REFERENCES = 4;
// The end of a hang.
constexpr auto STOP_PATIENCE = 60s * bounded::TIME_SCALE;

constexpr int EXPORT_TAB_X = 228, EXPORT_TAB_Y = 171;
constexpr int ROW0_Y = 414;  // the first take, with the bounce notes above
constexpr int ROW_BOUNCE_X = 929;

using test_support::count_of;

class HostileFilesStandalone : public test_support::StandaloneRig {
protected:
    fs::path product() const { return home_ / "Orvenmark" / "Tesselune V2"; }
    fs::path packages() const { return home_ / "Orvenmark" / "Packages"; }

    // SIGTERM, and how long the program took to end; held to the limits
    // by `check_stops`.
    void stop_within_limit(support::SpawnedProgram& p, const std::string& name) {
        const auto sent = std::chrono::steady_clock::now();
        p.signal(SIGTERM);
        const std::optional<int> status = p.wait_exit(STOP_PATIENCE);
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent);
        EXPECT_EQ(status, std::optional<int>(0)) << name << ": not ended " << took.count() << " ms after SIGTERM\n"
                                                 << p.err();
        std::printf("%s: ended %lld ms after SIGTERM\n", name.c_str(), static_cast<long long>(took.count()));
        stops_.emplace_back(name, took);
    }
    // Every stop against the fixed limit, or, when one outlasted it, against
    // a start in order on a fresh home stopped the same way.
    void check_stops() {
        std::chrono::milliseconds limit = STOP_LIMIT;
        const auto any_past = [&] {
            return std::any_of(stops_.begin(), stops_.end(), [&](const auto& s) { return s.second > limit; });
        };
        for (int round = 0; round < STOP_REFERENCES && any_past(); ++round) {
            fs::remove_all(home_ / "Orvenmark");
            ASSERT_NO_FATAL_FAILURE(write_prefs());
            const auto p = start();
            ASSERT_TRUE(p);
            std::this_thread::sleep_for(500ms);  // as the cases look at the window
            const auto sent = std::chrono::steady_clock::now();
            p->signal(SIGTERM);
            ASSERT_EQ(p->wait_exit(STOP_PATIENCE), std::optional<int>(0)) << p->err();
            const auto clean = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent);
            std::printf("a start in order: ended %lld ms after SIGTERM\n", static_cast<long long>(clean.count()));
            limit = std::max(limit, LOADED_MACHINE_FACTOR * clean);
        }
        for (const auto& [name, took] : stops_) {
            EXPECT_LE(took, limit) << name << ": ended " << took.count() << " ms after SIGTERM";
        }
    }
    std::vector<std::pair<std::string, std::chrono::milliseconds>> stops_;
    // Options (Ctrl+,) on its EXPORT page, waited for by the gold of the
    // chosen tab: the page has drawn once.
    void open_export_page() {
        chord({XK_Control_L}, XK_comma);
        wait_shown("options", EXPORT_TAB_X - 45, EXPORT_TAB_Y - 55, EXPORT_TAB_X + 45, EXPORT_TAB_Y + 55, 1000);
        click(EXPORT_TAB_X, EXPORT_TAB_Y);
        wait_shown("export_page", EXPORT_TAB_X - 40, EXPORT_TAB_Y - 10, EXPORT_TAB_X + 40, EXPORT_TAB_Y + 10, 1000);
    }
};

// Each planted thing in a fresh home: the program starts, draws, says once
// what it refused and leaves it as it was, and ends on SIGTERM.
TEST_F(HostileFilesStandalone, RefusedFilesAreToldOnceAndKeepTheirBytes) {
    using test_support::Plant;
    struct Case {
        const char* name;
        bool in_packages;  // the Packages folder, else the product folder
        const char* file;
        Plant plant;
        std::string line_start;  // the refusal's line, up to the path
        bool writes_prefs;       // the usual preferences beside it
    };
    const std::string zeros(2u << 20, '\0');
    const auto plant_zeros = [&](const fs::path& f) { std::ofstream(f, std::ios::binary) << zeros; };
    const auto plant_large_prefs = [](const fs::path& f) {
        test_support::plant_large(f, 2u << 20, R"({"first_run_done": true})");
    };
    const Case cases[] = {
        {"updates_fifo", false, "updates.json",
         {"a named pipe", test_support::plant_fifo, "not a regular file"}, "Update cache not read: ", true},
        {"prefs_fifo", false, "preferences.json",
         {"a named pipe", test_support::plant_fifo, "not a regular file"}, "Preferences not read, using the defaults: ",
         false},
        {"prefs_dev_zero", false, "preferences.json",
         {"a link to /dev/zero", test_support::plant_dev_zero_link, "not a regular file"},
         "Preferences not read, using the defaults: ", false},
        {"prefs_2mib", false, "preferences.json",
         {"2 MiB", plant_large_prefs, "larger than 1 MiB"}, "Preferences not read, using the defaults: ", false},
        {"receipts_fifo", true, ".ovp-receipts.json",
         {"a named pipe", test_support::plant_fifo, "not a regular file"}, "OVP sync: receipts not read: ", true},
        {"receipts_dev_zero", true, ".ovp-receipts.json",
         {"a link to /dev/zero", test_support::plant_dev_zero_link, "a symbolic link"},
         "OVP sync: receipts not read: ", true},
        // Read, it does not parse: kept beside the new one, nothing to say.
        {"receipts_2mib", true, ".ovp-receipts.json", {"2 MiB of zero bytes", plant_zeros, ""},
         "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(home_ / "Orvenmark");
        if (c.writes_prefs) {
            ASSERT_NO_FATAL_FAILURE(write_prefs());
        }
        const fs::path file = (c.in_packages ? packages() : product()) / c.file;
        fs::create_directories(file.parent_path());
        c.plant.plant(file);
        const std::string before = test_support::what_stands_at(file);

        const auto p = start();
        if (!p) continue;  // the failure is recorded; the other cases still run
        // A few frames past the first, as a person would look at it.
        std::this_thread::sleep_for(500ms);
        keep(shot(), std::string("hostile_") + c.name + ".png");
        stop_within_limit(*p, c.name);

        if (c.line_start.empty()) {
            EXPECT_EQ(test_support::what_stands_at(fs::path(file.string() + ".bad")),
                      "a file of " + std::to_string(zeros.size()) + " bytes, hash " +
                          std::to_string(std::hash<std::string>{}(zeros)));
        } else {
            EXPECT_EQ(test_support::what_stands_at(file), before);
            const std::string line =
                c.line_start + file.string() + ": " + c.plant.why + "; the file is left as it is\n";
            EXPECT_EQ(count_of(p->err(), line), 1u) << p->err();
        }
    }
    check_stops();
}

// Two hundred take descriptions just under a megabyte each: a stop just after the
// EXPORT page opened (which starts the takes list's first scan) does not
// wait for the scan.
TEST_F(HostileFilesStandalone, AStopDuringTheTakesScanDoesNotWaitForIt) {
    ASSERT_NO_FATAL_FAILURE(write_prefs());
    const fs::path takes = product() / "Snapshots" / "Takes";
    std::string description = "{\"duration\": 3, \"levels\": [";
    while (description.size() < (1u << 20) - 64) description += "0.1234567890123, ";
    description += "0]}";
    const auto now = static_cast<std::uint64_t>(std::time(nullptr));
    for (int i = 0; i < 200; ++i) {
        const fs::path take = takes / ("tesselune_" + std::to_string(now - 1000 + i) + ".take");
        fs::create_directories(take);
        std::ofstream(take / "take.json", std::ios::binary) << description;
    }
    const auto p = start();
    ASSERT_TRUE(p);
    open_export_page();
    keep(shot(), "hostile_takes_scan.png");
    stop_within_limit(*p, "takes");
    check_stops();
}

// A one-second take whose legacy timeline holds as many frames as a
// timeline may: BOUNCE starts the long decode, and SIGTERM does not wait for
// it.
TEST_F(HostileFilesStandalone, StopDuringALegacyTimelineDecodeDoesNotWaitForIt) {
    ASSERT_NO_FATAL_FAILURE(write_prefs([](prefs::Prefs& p) { p.video_size = 1024; }));
    const fs::path take = product() / "Snapshots" / "Takes" /
                          ("tesselune_" + std::to_string(static_cast<std::uint64_t>(std::time(nullptr)) - 60) + ".take");
    test_support::write_take(take);
    std::string timeline = R"({"field_bytes":976,"sample_rate":48000.0,"version":1})" "\n";
    lab_genesis::append_settings_record(timeline, params::VisualSettings{});
    test_support::write_bytes(take / "timeline.bin", timeline.data(), timeline.size());
    const std::uint64_t legacy_record = lab_genesis::FRAME_RECORD_FIXED_BYTES + cymatics::LEGACY_FIELD_UNIFORMS_BYTES;
    fs::resize_file(take / "timeline.bin", timeline.size() + lab_genesis::TIMELINE_MAX_FRAMES * legacy_record);  // sparse

    const auto p = start();
    ASSERT_TRUE(p);
    open_export_page();
    click(ROW_BOUNCE_X, ROW0_Y);
    move(1100, 700);
    // The bounce has read the file and decodes: the program holds the file
    // and more.
    const std::uint64_t file_kb = (timeline.size() + lab_genesis::TIMELINE_MAX_FRAMES * legacy_record) / 1024;
    const long base_kb = bounded::status_kb(p->pid(), "VmRSS");
    const bool decoding = eventually([&] {
        return bounded::status_kb(p->pid(), "VmRSS") - base_kb > static_cast<long>(file_kb + (64u << 10));
    });
    keep(shot(), "hostile_legacy_decode.png");
    EXPECT_TRUE(decoding) << "the decode did not start\n" << p->err();
    stop_within_limit(*p, "legacy decode");
    check_stops();
}

}  // namespace
