// A file system of its own over a folder for one test: a small one that
// fills, or the folder itself made read-only. Mounting needs root; without
// it the factories give nothing and the caller passes the case over.
#pragma once

#include <sys/mount.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>

namespace test_support {

class Mounted {
public:
    static std::unique_ptr<Mounted> small_disk(const std::filesystem::path& dir, const std::string& size) {
        if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, ("size=" + size).c_str()) != 0) return nullptr;
        return std::unique_ptr<Mounted>(new Mounted(dir));
    }
    static std::unique_ptr<Mounted> read_only(const std::filesystem::path& dir) {
        if (::mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) != 0) return nullptr;
        auto mounted = std::unique_ptr<Mounted>(new Mounted(dir));
        if (::mount(nullptr, dir.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) return nullptr;
        return mounted;
    }
    ~Mounted() { ::umount2(dir_.c_str(), MNT_DETACH); }
    Mounted(const Mounted&) = delete;
    Mounted& operator=(const Mounted&) = delete;

private:
    explicit Mounted(std::filesystem::path dir) : dir_(std::move(dir)) {}
    std::filesystem::path dir_;
};

}  // namespace test_support
