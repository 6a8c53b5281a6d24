// A small sysfs tree for telling GPUs apart: class/drm/<node>/device links
// to the device's own folder, which holds its PCI vendor when it is a PCI
// device. Removed with the object.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "support/scratch.h"

namespace test_support {

class FakeSysfs {
public:
    explicit FakeSysfs(const std::string& tag)
        : root_(test_support::scratch_path("tsl2_sysfs_" + tag)) {
        std::filesystem::remove_all(root_);
    }
    FakeSysfs(const FakeSysfs&) = delete;
    FakeSysfs& operator=(const FakeSysfs&) = delete;
    ~FakeSysfs() {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

    // `device_path` is under the tree's root ("devices/pci0000:00/0000:00:02.0").
    void plant_drm_node(const std::string& node, const std::string& device_path,
                        const std::optional<std::string>& vendor) {
        namespace fs = std::filesystem;
        fs::create_directories(root_ / device_path);
        if (vendor) std::ofstream(root_ / device_path / "vendor") << *vendor << "\n";
        fs::create_directories(root_ / "class" / "drm" / node);
        fs::create_directory_symlink(root_ / device_path, root_ / "class" / "drm" / node / "device");
    }

    const std::filesystem::path& root() const { return root_; }

private:
    std::filesystem::path root_;
};

}  // namespace test_support
