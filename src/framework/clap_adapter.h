// The CLAP face of a framework::Plugin: a plug-in factory offering exactly
// one plug-in, and the wrapper that drives each instance through the host's
// calls (params, state, audio-ports, note-ports, latency, render).
//
// A library exports its entry through a factory made once on first use:
//
//   const framework::ClapFactory& factory() {
//       static const framework::ClapFactory f(descriptor(), [] { return std::make_unique<MyPlugin>(); });
//       return f;
//   }
//   const void* get_factory(const char* id) { return factory().get(id); }
//   extern "C" const clap_plugin_entry_t clap_entry = {framework::CLAP_REPORTED_VERSION, init, deinit, get_factory};
#pragma once

#include <clap/entry.h>
#include <clap/plugin-factory.h>
#include <clap/plugin.h>

#include <functional>
#include <memory>
#include <vector>

#include "framework/plugin.h"

namespace framework {

// The version that entries and descriptors report; the installed headers
// are the ABI-compatible 1.1 subset.
inline constexpr clap_version_t CLAP_REPORTED_VERSION = {1, 2, 2};

// Events collected for one block; more are dropped. Allocated at activation.
inline constexpr std::size_t MAX_BLOCK_EVENTS = 4096;

using CreatePlugin = std::function<std::unique_ptr<Plugin>()>;

class ClapFactory {
public:
    // `create` makes a new plug-in object on the main thread; it may return
    // null, and the host then gets no instance.
    ClapFactory(PluginDescriptor descriptor, CreatePlugin create);
    ClapFactory(const ClapFactory&) = delete;
    ClapFactory& operator=(const ClapFactory&) = delete;

    // This factory for "clap.plugin-factory" exactly; null for any other id
    // and for a null id.
    const void* get(const char* factory_id) const;

    const clap_plugin_factory_t* clap_factory() const { return &record_.clap; }
    const clap_plugin_descriptor_t* clap_descriptor() const { return &clap_descriptor_; }
    const PluginDescriptor& descriptor() const { return descriptor_; }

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
    std::vector<const char*> features_;  // the descriptor's strings, null-terminated list
    clap_plugin_descriptor_t clap_descriptor_{};
    Record record_{};
};

}  // namespace framework
