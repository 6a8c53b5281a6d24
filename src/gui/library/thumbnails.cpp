#include "gui/library/thumbnails.h"

#include <algorithm>

#include "gui/context.h"
#include "gui/state/brand_textures.h"

namespace gui {

namespace {

std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t at) {
    return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) |
           std::uint32_t{b[at + 3]};
}

// Box-averages the image down so that neither side exceeds the limit.
ImageRgba shrink(ImageRgba image) {
    const std::uint32_t side = std::max(image.width, image.height);
    if (side <= THUMB_MAX_SIDE) return image;
    const std::uint32_t f = (side + THUMB_MAX_SIDE - 1) / THUMB_MAX_SIDE;
    ImageRgba out;
    out.width = std::max<std::uint32_t>(1, image.width / f);
    out.height = std::max<std::uint32_t>(1, image.height / f);
    out.pixels.assign(static_cast<std::size_t>(out.width) * out.height * 4, 0);
    for (std::uint32_t y = 0; y < out.height; ++y) {
        for (std::uint32_t x = 0; x < out.width; ++x) {
            std::uint32_t sum[4] = {0, 0, 0, 0};
            std::uint32_t n = 0;
            for (std::uint32_t dy = 0; dy < f && y * f + dy < image.height; ++dy) {
                for (std::uint32_t dx = 0; dx < f && x * f + dx < image.width; ++dx) {
                    const std::size_t at = (static_cast<std::size_t>(y * f + dy) * image.width + (x * f + dx)) * 4;
                    for (int c = 0; c < 4; ++c) sum[c] += image.pixels[at + c];
                    ++n;
                }
            }
            const std::size_t o = (static_cast<std::size_t>(y) * out.width + x) * 4;
            for (int c = 0; c < 4; ++c) out.pixels[o + c] = static_cast<std::uint8_t>(sum[c] / std::max(n, 1u));
        }
    }
    return out;
}

}  // namespace

std::optional<ImageRgba> decode_thumbnail(std::span<const std::uint8_t> png) {
    // The header's declared size, read before any pixel is decoded.
    if (png.size() < 24) return std::nullopt;
    if (be32(png, 16) > THUMB_MAX_DECLARED || be32(png, 20) > THUMB_MAX_DECLARED) return std::nullopt;
    auto decoded = decode_png(png);
    if (!decoded) return std::nullopt;
    return shrink(std::move(decoded->image));
}

std::optional<TextureHandle> thumbnail_texture(Context& context, std::string name, std::span<const std::uint8_t> png) {
    const auto image = decode_thumbnail(png);
    if (!image) return std::nullopt;
    TextureHandle handle = context.textures().alloc(std::move(name), *image, TextureOptions{});
    if (!handle) return std::nullopt;
    return handle;
}

}  // namespace gui
