// The exported CLAP entry: one factory offering the one plug-in, whose
// instances are the plug-in object inside the framework's CLAP adapter.
#include <clap/entry.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "framework/clap_adapter.h"
#include "lib/tesselune_editor.h"
#include "lib/tesselune_plugin.h"
#include "platform/pugl_host.h"
#include "updates/updates.h"

namespace {

#ifdef TSL2_STANDALONE
constexpr lib::Deliverable DELIVERABLE = lib::Deliverable::Standalone;
#else
constexpr lib::Deliverable DELIVERABLE = lib::Deliverable::Plugin;
#endif

// The editor in a pugl view embedded in the host's window.
class EmbeddedPuglWindow final : public framework::EmbeddedWindow {
public:
    explicit EmbeddedPuglWindow(std::unique_ptr<platform::PuglWindowHost> host) : host_(std::move(host)) {}
    void show() override { host_->show(); }
    void hide() override { host_->hide(); }
    void tick() override { host_->tick(); }
    bool set_size_px(std::uint32_t width_px, std::uint32_t height_px) override {
        return host_->set_size_px(width_px, height_px);
    }
    std::pair<std::uint32_t, std::uint32_t> size_px() const override { return host_->size_px(); }

private:
    std::unique_ptr<platform::PuglWindowHost> host_;
};

std::expected<std::unique_ptr<framework::EmbeddedWindow>, std::string> open_embedded_window(
    framework::Editor& editor, std::uintptr_t parent, std::optional<double> scale) {
    platform::PuglHostOptions options;
    options.parent = parent;
    options.scale_override = scale;
    auto host = platform::PuglWindowHost::open(editor, options);
    if (!host) return std::unexpected(host.error());
    return std::make_unique<EmbeddedPuglWindow>(std::move(*host));
}

// Made by whichever entry call comes first, once, and kept for the life of
// the library (a function-local static is initialised once across threads).
const framework::ClapFactory& factory() {
    static const framework::ClapFactory f(
        lib::plugin_descriptor(),
        [] { return std::make_unique<lib::TesselunePlugin>(DELIVERABLE, lib::make_tesselune_editor); },
        open_embedded_window);
    return f;
}

bool entry_init(const char*) { return true; }
// The update worker is joined here, before the host can unload the library.
void entry_deinit() { updates::shutdown(); }
const void* entry_get_factory(const char* factory_id) { return factory().get(factory_id); }

}  // namespace

extern "C" {

// Exported by the declaration in clap/entry.h.
const clap_plugin_entry_t clap_entry = {
    framework::CLAP_REPORTED_VERSION,
    entry_init,
    entry_deinit,
    entry_get_factory,
};
}
