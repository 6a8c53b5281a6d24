// File drag-hover and drop over XDND for one window. pugl has no XDND, so a
// connection of our own owns a small unmapped proxy window; the view's
// window names it in XdndProxy and drag sources talk to it instead.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The local paths of a text/uri-list: file:// URIs (empty host or
// "localhost"), percent-decoded; comments, other schemes and other hosts
// are left out.
std::vector<std::string> paths_of_uri_list(std::string_view uri_list);

class DropTarget {
public:
    // Marks `window` (an X11 window id on the display named by DISPLAY) as
    // a drop target.
    static std::expected<std::unique_ptr<DropTarget>, std::string> create(std::uintptr_t window);
    ~DropTarget();
    DropTarget(const DropTarget&) = delete;
    DropTarget& operator=(const DropTarget&) = delete;

    // Handles what the drag source sent since the last call. Main thread.
    void pump();

    // The files of the drag over the window now (empty before the source
    // has told them, and when nothing is dragged over it).
    const std::vector<std::string>& hovered_files() const { return hovered_; }
    bool is_hovering() const { return is_hovering_; }
    // The files dropped since the last call.
    std::vector<std::string> take_dropped_files();

    std::uintptr_t proxy_window() const;

private:
    struct Impl;
    explicit DropTarget(std::unique_ptr<Impl> impl);
    void handle_client_message(const void* event);
    void handle_selection(const void* event);

    std::unique_ptr<Impl> impl_;
    std::vector<std::string> hovered_;
    std::vector<std::string> dropped_;
    bool is_hovering_ = false;
};

}  // namespace platform
