// Things a test plants where the program keeps a small file of its own (a
// named pipe, a link to /dev/zero, a folder, a file far too large), and a
// description of what stands at a path, so that a test can tell that the
// program left it as it was.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <system_error>

namespace test_support {

struct Plant {
    const char* name;
    std::function<void(const std::filesystem::path&)> plant;
    const char* why;  // the reason the program gives when it refuses it
};

inline void plant_fifo(const std::filesystem::path& p) { ::mkfifo(p.c_str(), 0644); }
inline void plant_dev_zero_link(const std::filesystem::path& p) { std::filesystem::create_symlink("/dev/zero", p); }
inline void plant_folder(const std::filesystem::path& p) { std::filesystem::create_directories(p / "inside"); }
// `bytes` of blanks, then a record that would parse: only its size refuses it.
inline void plant_large(const std::filesystem::path& p, std::uintmax_t bytes, const std::string& record) {
    std::ofstream(p, std::ios::binary) << std::string(bytes, ' ') << record;
}

// The kind of the entry, a link's target, a folder's names, a regular file's
// size and a hash of its bytes (a named pipe is never opened).
inline std::string what_stands_at(const std::filesystem::path& p) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::file_status s = fs::symlink_status(p, ec);
    switch (s.type()) {
        case fs::file_type::not_found: return "nothing";
        case fs::file_type::symlink: return "a link to " + fs::read_symlink(p, ec).string();
        case fs::file_type::fifo: return "a named pipe";
        case fs::file_type::directory: {
            std::string names = "a folder holding";
            for (const auto& entry : fs::directory_iterator(p, ec)) names += " " + entry.path().filename().string();
            return names;
        }
        case fs::file_type::regular: {
            std::ifstream in(p, std::ios::binary);
            const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
            return "a file of " + std::to_string(bytes.size()) + " bytes, hash " +
                   std::to_string(std::hash<std::string>{}(bytes));
        }
        default: return "something else";
    }
}

}  // namespace test_support
