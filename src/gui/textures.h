// Textures of one GUI context: the context hands out handles and records
// what changed; the renderer that paints the context's frames applies the
// changes (uploads and frees) on the thread that owns the GL context.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <imgui.h>

namespace gui {

enum class TextureFilter : std::uint8_t { Linear, Nearest };
enum class TextureWrap : std::uint8_t { ClampToEdge, Repeat, MirroredRepeat };

struct TextureOptions {
    TextureFilter magnification = TextureFilter::Linear;
    TextureFilter minification = TextureFilter::Linear;
    TextureWrap wrap = TextureWrap::ClampToEdge;
    bool operator==(const TextureOptions&) const = default;
};

// Unmultiplied RGBA, 4 bytes per pixel, rows top to bottom.
struct ImageRgba {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;
};

// A texture id as ImGui carries it (ImTextureID is void*): the id's number
// cast to a pointer. 0 is never a texture; 1 is the context's font atlas.
using TextureId = std::uint64_t;
inline constexpr TextureId FONT_TEXTURE_ID = 1;
inline ImTextureID to_imgui(TextureId id) { return reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(id)); }
inline TextureId from_imgui(ImTextureID id) { return static_cast<TextureId>(reinterpret_cast<std::uintptr_t>(id)); }

// What the renderer must do before it paints the next frame: upload the
// images in `set` (premultiplied RGBA, replacing any earlier image of that
// id), then, after painting, free the ids in `free`.
struct TexturesDelta {
    struct Upload {
        TextureId id = 0;
        std::string name;
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        std::vector<std::uint8_t> premultiplied;  // RGBA
        TextureOptions options;
    };
    std::vector<Upload> set;
    std::vector<TextureId> free;
    bool empty() const { return set.empty() && free.empty(); }
};

class TextureManager;

// Shared ownership of one texture: the texture is freed when the last
// handle referring to it is dropped.
class TextureHandle {
public:
    TextureHandle() = default;
    TextureId id() const { return entry_ ? entry_->id : 0; }
    std::uint32_t width() const { return entry_ ? entry_->width : 0; }
    std::uint32_t height() const { return entry_ ? entry_->height : 0; }
    const std::string& name() const;
    explicit operator bool() const { return entry_ != nullptr; }
    ImTextureID imgui_id() const { return to_imgui(id()); }

private:
    friend class TextureManager;
    struct Entry {
        std::weak_ptr<TextureManager> manager_alive;  // expired once the manager is gone
        TextureManager* manager = nullptr;
        TextureId id = 0;
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        std::string name;
        ~Entry();
    };
    explicit TextureHandle(std::shared_ptr<Entry> entry) : entry_(std::move(entry)) {}
    std::shared_ptr<Entry> entry_;
};

// One per GUI context; editor thread, apart from `take_delta`, which the
// painting thread may call (both sides lock).
class TextureManager : public std::enable_shared_from_this<TextureManager> {
public:
    static std::shared_ptr<TextureManager> create();

    // Registers `image` (unmultiplied; premultiplied here) under `name`.
    // An image with a zero side or a pixel buffer of the wrong length is
    // refused (null handle).
    TextureHandle alloc(std::string name, const ImageRgba& image, TextureOptions options);
    // Gives a live texture of this manager a new image of any size under
    // its id; false (nothing changed) for another manager's handle or a
    // refused image.
    bool replace(TextureHandle& handle, const ImageRgba& image, TextureOptions options);
    // Replaces the font atlas image (id FONT_TEXTURE_ID); `alpha` is one
    // coverage byte per pixel of white glyphs.
    void set_font_atlas(std::uint32_t width, std::uint32_t height, const std::uint8_t* alpha);

    TexturesDelta take_delta();
    // Textures alive now (font atlas included once set).
    std::size_t live_count() const;

private:
    TextureManager() = default;
    friend struct TextureHandle::Entry;
    void release(TextureId id);

    mutable std::mutex mutex_;
    TextureId next_id_ = FONT_TEXTURE_ID + 1;
    std::size_t live_ = 0;
    bool has_font_atlas_ = false;
    TexturesDelta pending_;
};

}  // namespace gui
