// What a plug-in object gives the window hosts: an editor that lives as long
// as the instance and draws into every window the host opens for it. The
// window host owns the GUI context of each window; the editor owns what
// survives between windows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace gui {
class Context;
}

namespace framework {

class ParamSetter;

struct WindowSize {
    std::uint32_t width = 0;  // logical points
    std::uint32_t height = 0;
    bool operator==(const WindowSize&) const = default;
};

// Main (editor) thread only.
class Editor {
public:
    virtual ~Editor() = default;

    // The size a new window opens at.
    virtual WindowSize window_size() const = 0;
    // The window now has this size (the user or the host resized it).
    virtual void window_resized(WindowSize size) = 0;

    // A window is about to be made (before its drawing context, which can
    // take a while to start): the moment to begin slow preparations that
    // its first pass will need.
    virtual void window_opening() {}
    // Build callback: a new window and its new GUI context exist.
    virtual void window_opened(gui::Context& context) = 0;
    // Update callback: one GUI pass.
    virtual void update(gui::Context& context) = 0;
    // Something the editor shows moved on its own since its last pass (the
    // meters while sound plays, a value the host automated, a worker's
    // result): the window host runs a pass for it without input. Asked on
    // every display tick without other reason for a pass, so it is cheap.
    virtual bool needs_pass() { return false; }
    // The size the editor last asked its window to take (its resize
    // corner), once; none when it asked nothing since the last call. The
    // editor's size state already holds it.
    virtual std::optional<WindowSize> take_size_request() { return std::nullopt; }
    // A link or folder a pass asked to open could not be opened: why, for
    // the editor to show (the window host has printed it already).
    virtual void open_failed(std::string why) { (void)why; }
    // The window is gone; the next one calls `window_opened` again.
    virtual void window_closed() = 0;

    // How the editor changes host parameters; given by a framework whose
    // host must hear of the changes, before the first window opens. It
    // outlives the editor. Without one the editor sets values directly.
    virtual void set_param_setter(ParamSetter& setter) { (void)setter; }
};

}  // namespace framework
