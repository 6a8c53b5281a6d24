// The editor's embedded images as textures: the shared PNG loader (also used
// for preset thumbnails), film-strip layouts, and the loading of the brand
// images into the editor state, published in the GUI memory for the widgets
// that draw them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <imgui.h>

#include "gui/textures.h"

namespace gui {

class Context;
class GuiState;

// Frames of a film strip and their direction (false: stacked top to bottom).
struct StripLayout {
    std::size_t frames = 1;
    bool horizontal = false;
    bool operator==(const StripLayout&) const = default;
};

StripLayout strip_layout(float width, float height);

// The PNG colour types the loader accepts (8 bits a channel only).
enum class PngColour : std::uint8_t { Gray, GrayAlpha, Rgb, Rgba };

struct DecodedPng {
    ImageRgba image;  // converted to RGBA by the colour-type table
    PngColour colour = PngColour::Rgba;
};

// Decodes one PNG at the decoder's default settings; none on any decoder
// error or a colour type outside the table (indexed colour, 16 bits).
std::optional<DecodedPng> decode_png(std::span<const std::uint8_t> png);

// decode_png then reduce_image, in one pass where it can: an image over the
// size limit is reduced row by row as it is read, never held at full size
// (interlaced files are read whole first).
std::optional<DecodedPng> decode_png_reduced(std::span<const std::uint8_t> png);

// Decodes at most about `max_side` pixels a side: a larger image is averaged
// down in f × f blocks (f = ceil(longest side / max_side)) row by row as it
// is read, never held at full size; interlaced files and images thinner than
// f are decoded whole.
std::optional<DecodedPng> decode_png_within(std::span<const std::uint8_t> png, std::uint32_t max_side);

// Keeps every side within 8192 pixels: with M = max(W, H) > 8192 and both
// sides at least f = ceil(M / 8192), the image becomes (W div f) × (H div f)
// by averaging f × f blocks; otherwise it is returned unchanged.
ImageRgba reduce_image(ImageRgba image);

// The GUI-memory key under which the brushed-metal texture id (TextureId)
// is published for the plaque painter.
ImGuiID brushed_metal_key();

// Decodes `png` and registers it as texture `name` (reduced to the size
// limit, clamped, linear). The program's embedded image of that name is
// decoded once per process and only registered again.
std::optional<TextureHandle> load_png_texture(Context& context, std::string name,
                                              std::span<const std::uint8_t> png);

// The embedded image `name` as `load_png_texture` registers it, decoded on
// first use and kept for the process; null when there is no such image or
// it does not decode.
const ImageRgba* embedded_texture_image(std::string_view name);

// Decodes the program's embedded images on worker threads, the two film
// strips each on its own, so that a window's first pass finds them ready
// instead of decoding them one after another on the host's main thread. A
// window that needs an image before its worker is done waits for that one
// image only. Started when a window is about to be made; the workers are
// joined when the holder goes.
class EmbeddedImagePrefetch {
public:
    EmbeddedImagePrefetch() = default;
    EmbeddedImagePrefetch(const EmbeddedImagePrefetch&) = delete;
    EmbeddedImagePrefetch& operator=(const EmbeddedImagePrefetch&) = delete;
    ~EmbeddedImagePrefetch() = default;  // jthreads join

    // Starts the workers once; later calls do nothing.
    void start();
    // Whether `start` has made its workers.
    bool started() const { return !workers_.empty(); }

private:
    std::vector<std::jthread> workers_;
};

// Loads the images the state lacks and republishes the strip layouts; call
// once per frame. A group whose key image (the knob strip, the symbol) fails
// is tried again about every 120 calls, its screw list started afresh.
void ensure_brand_textures(Context& context, GuiState& state);

// The same with the embedded images looked up through `images` (the
// default is assets::image), so a damaged image can be tried.
using ImageLookup = std::function<std::span<const std::uint8_t>(std::string_view name)>;
void ensure_brand_textures(Context& context, GuiState& state, const ImageLookup& images);

}  // namespace gui
