// Writes the editor's embedded PNG images into a folder; run by the build.
// Usage: texture_gen OUTPUT_FOLDER CINZEL_TTF
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "designs.h"

namespace {

// One output image: name is the file name without folder or extension, and write draws it to the
// given path or returns the error text.
struct Job {
    const char* name;
    std::function<std::expected<void, std::string>(const std::string& path)> write;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: texture_gen OUTPUT_FOLDER CINZEL_TTF\n");
        return 2;
    }
    const std::filesystem::path out = argv[1];
    const std::string cinzel = argv[2];
    std::error_code ec;
    // The error_code overload reports failure through ec instead of throwing; a folder that
    // already exists is not an error.
    std::filesystem::create_directories(out, ec);

    using namespace texture_gen;
    // Workers read this list without a lock, so it must stay unchanged while they run. The
    // wordmark job holds cinzel by reference, which outlives the threads.
    const std::vector<Job> jobs = {
        {"knob_strip", [](const std::string& p) { return write_knob_strip(p, KnobFinish::Steel); }},
        {"knob_strip_mb", [](const std::string& p) { return write_knob_strip(p, KnobFinish::MasterBay); }},
        {"bordo_sfondo", write_border_plate},
        {"bordo_lissajous", write_border_scope},
        {"brushed_metal", write_brushed_metal},
        {"screw_0", [](const std::string& p) { return write_screw(p, 0); }},
        {"screw_1", [](const std::string& p) { return write_screw(p, 1); }},
        {"screw_2", [](const std::string& p) { return write_screw(p, 2); }},
        {"screw_3", [](const std::string& p) { return write_screw(p, 3); }},
        {"brand_orvenmark_symbol", write_brand_symbol},
        {"brand_orvenmark_wordmark", [&](const std::string& p) { return write_brand_wordmark(p, cinzel); }},
    };

    // Each image is independent of the others, so they are drawn side by
    // side; the largest come first in the list.
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex log_mutex;
    {
        // hardware_concurrency may return 0, which the outer max turns into one worker; 2 gives 2
        // and 16 gives 4.
        const unsigned workers = std::max(1u, std::min(std::thread::hardware_concurrency(), 4u));
        // Leaving this block destroys the jthreads, which joins them, so failed is final when it
        // is read below.
        std::vector<std::jthread> threads;
        for (unsigned i = 0; i < workers; ++i) {
            threads.emplace_back([&] {
                // The atomic increment hands each index to one worker only. With 11 jobs and 4
                // workers, next ends at 15, as each worker draws one index past the end before
                // stopping.
                for (std::size_t j = next++; j < jobs.size(); j = next++) {
                    const std::string path = (out / (std::string(jobs[j].name) + ".png")).string();
                    if (auto result = jobs[j].write(path); !result) {
                        // Held for the message only; the loop then goes on, so one failed image
                        // does not stop the rest.
                        std::lock_guard lock(log_mutex);
                        std::fprintf(stderr, "texture_gen: %s\n", result.error().c_str());
                        failed = true;
                    }
                }
            });
        }
    }
    return failed ? 1 : 0;
}
