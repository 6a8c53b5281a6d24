// The CLAP face of a framework::Plugin: a plug-in factory offering exactly
// one plug-in, and the wrapper that drives each instance through the host's
// calls (params, state, audio-ports, note-ports, latency, render).
//
// A library exports its entry through a factory made once on first use:
//
//   const framework::ClapFactory& factory() {
//       static const framework::ClapFactory f(descriptor(), [] { return std::make_unique<MyPlugin>(); },
//                                             open_my_window);
//       return f;
//   }
//   const void* get_factory(const char* id) { return factory().get(id); }
//   extern "C" const clap_plugin_entry_t clap_entry = {framework::CLAP_REPORTED_VERSION, init, deinit, get_factory};
#pragma once

#include <clap/entry.h>
#include <clap/plugin-factory.h>
#include <clap/plugin.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/plugin.h"

namespace framework {

// The version that entries and descriptors report; the installed headers
// are the ABI-compatible 1.1 subset.
inline constexpr clap_version_t CLAP_REPORTED_VERSION = {1, 2, 2};

// Events collected for one block; more are dropped. Allocated at activation.
inline constexpr std::size_t MAX_BLOCK_EVENTS = 4096;

using CreatePlugin = std::function<std::unique_ptr<Plugin>()>;

// The editor's window inside the host's window, as the adapter drives it
// from the host's main thread.
class EmbeddedWindow {
public:
    virtual ~EmbeddedWindow() = default;
    virtual void show() = 0;
    virtual void hide() = 0;
    // One display tick; the host's timer calls it about 60 times a second.
    virtual void tick() = 0;
    // Resizes the view to `width_px` x `height_px` pixels.
    virtual bool set_size_px(std::uint32_t width_px, std::uint32_t height_px) = 0;
    virtual std::pair<std::uint32_t, std::uint32_t> size_px() const = 0;
};

// Opens a window for the editor inside the host's X11 window `parent`, not
// shown yet; the scale replaces the display's when present. The library
// supplies it, so the adapter itself links no window host.
using OpenEmbeddedWindow = std::function<std::expected<std::unique_ptr<EmbeddedWindow>, std::string>(
    Editor&, std::uintptr_t parent, std::optional<double> scale)>;

class ClapFactory {
public:
    // `create` makes a new plug-in object on the main thread; it may return
    // null, and the host then gets no instance. Without `open_window` the
    // instances offer no GUI, editor or not.
    ClapFactory(PluginDescriptor descriptor, CreatePlugin create, OpenEmbeddedWindow open_window = {});
    ClapFactory(const ClapFactory&) = delete;
    ClapFactory& operator=(const ClapFactory&) = delete;

    // This factory for "clap.plugin-factory" exactly; null for any other id
    // and for a null id.
    const void* get(const char* factory_id) const;

    const clap_plugin_factory_t* clap_factory() const { return &record_.clap; }
    const clap_plugin_descriptor_t* clap_descriptor() const { return &clap_descriptor_; }
    const PluginDescriptor& descriptor() const { return descriptor_; }
    const OpenEmbeddedWindow& open_window() const { return open_window_; }

    // A new, independent instance bound to `host` when `plugin_id` equals the
    // descriptor's id (NUL included); null otherwise.
    const clap_plugin_t* create(const clap_host_t* host, const char* plugin_id) const;

private:
    // The CLAP record first, so the factory callbacks find their owner.
    struct Record {
        clap_plugin_factory_t clap;
        const ClapFactory* owner;
    };
    static const ClapFactory& owner_of(const clap_plugin_factory_t* factory) {
        return *reinterpret_cast<const Record*>(factory)->owner;
    }

    PluginDescriptor descriptor_;
    CreatePlugin create_;
    OpenEmbeddedWindow open_window_;
    std::vector<const char*> features_;  // the descriptor's strings, null-terminated list
    clap_plugin_descriptor_t clap_descriptor_{};
    Record record_{};
};

}  // namespace framework
