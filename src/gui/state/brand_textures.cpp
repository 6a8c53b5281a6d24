// PNG decoding, the size limit, film-strip layouts and the brand images'
// loading into the editor state.
#include "gui/state/brand_textures.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <vector>

#include <png.h>

#include "assets/assets.h"
#include "gui/context.h"
#include "gui/memory.h"
#include "gui/state/gui_state.h"

namespace gui {
namespace {

constexpr std::uint32_t MAX_TEXTURE_SIDE = 8192;
// A decoded image larger than this is refused like a decoder error: only a
// damaged or hostile file claims more (the film strips need 51 MB).
constexpr std::size_t MAX_DECODED_BYTES = std::size_t{1} << 30;
// Calls of ensure_brand_textures between two attempts of a group whose key
// image failed: about two seconds of frames, so a damaged build neither
// stalls every frame on the large strips nor gives up for good.
constexpr std::uint32_t RETRY_AFTER_CALLS = 120;

const TextureOptions CLAMPED{TextureFilter::Linear, TextureFilter::Linear, TextureWrap::ClampToEdge};
const TextureOptions REPEATED{TextureFilter::Linear, TextureFilter::Linear, TextureWrap::Repeat};

struct PngReadState {
    std::span<const std::uint8_t> bytes;
    std::size_t offset = 0;
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::size_t channels = 0;
    PngColour colour = PngColour::Rgba;
    std::vector<std::uint8_t> raw;
    std::vector<png_bytep> rows;
    // Reducing while reading: asked for by `reduce`; when done, `reduced`
    // holds the picture and `raw` only ever held one row.
    bool reduce = false;
    // The side a reduced picture keeps within; a thumbnail's blocks are
    // averaged exactly (integer division) rather than by the limit's rule.
    std::uint32_t max_side = MAX_TEXTURE_SIDE;
    bool exact_mean = false;
    std::optional<ImageRgba> reduced;
    std::vector<std::uint32_t> sums;
};

// f of the size limit, or 1 when the image keeps its size.
std::uint32_t reduction_factor(std::uint32_t w, std::uint32_t h, std::uint32_t max_side = MAX_TEXTURE_SIDE) {
    const std::uint32_t m = std::max(w, h);
    if (w == 0 || h == 0 || m <= max_side) return 1;
    const std::uint32_t f = (m + max_side - 1) / max_side;
    return w < f || h < f ? 1 : f;
}

// One RGBA pixel from a source pixel of the colour-type table.
void to_rgba(const std::uint8_t* src, PngColour colour, std::uint8_t* dst) {
    switch (colour) {
        case PngColour::Gray: dst[0] = dst[1] = dst[2] = src[0]; dst[3] = 255; break;
        case PngColour::GrayAlpha: dst[0] = dst[1] = dst[2] = src[0]; dst[3] = src[1]; break;
        case PngColour::Rgb: std::memcpy(dst, src, 3); dst[3] = 255; break;
        case PngColour::Rgba: std::memcpy(dst, src, 4); break;
    }
}

// An output row of the size limit from its f × f block sums.
void finish_reduced_row(const std::vector<std::uint32_t>& sums, float scale, std::uint8_t* dst) {
    for (std::size_t i = 0; i < sums.size(); ++i) {
        const float v = std::fmin(std::fmax(static_cast<float>(sums[i]) * scale, 0.0f), 255.0f);
        dst[i] = static_cast<std::uint8_t>(v);  // truncation, as the size limit prescribes
    }
}

// Reads the rows one at a time into `raw` and adds each into the block sums
// of its output row. Called inside read_png's setjmp frame: no locals that
// a longjmp could skip the destruction of.
void read_rows_reduced(PngReadState& state, std::uint32_t f) {
    const std::uint32_t w = state.width, h = state.height;
    ImageRgba& out = state.reduced.emplace();
    out.width = w / f;
    out.height = h / f;
    out.pixels.resize(std::size_t{out.width} * out.height * 4);
    state.sums.assign(std::size_t{out.width} * 4, 0u);
    const float scale = 1.0f / static_cast<float>(f * f);
    std::uint8_t rgba[4];
    // Rows past the last whole block are read (a fault there refuses the
    // file, as reading it whole does) but add nothing.
    for (std::uint32_t y = 0; y < h; ++y) {
        png_read_row(state.png, state.raw.data(), nullptr);
        if (y >= out.height * f) continue;
        const std::uint8_t* src = state.raw.data();
        for (std::uint32_t ox = 0; ox < out.width; ++ox) {
            std::uint32_t* sum = &state.sums[std::size_t{ox} * 4];
            for (std::uint32_t k = 0; k < f; ++k, src += state.channels) {
                to_rgba(src, state.colour, rgba);
                sum[0] += rgba[0];
                sum[1] += rgba[1];
                sum[2] += rgba[2];
                sum[3] += rgba[3];
            }
        }
        if ((y + 1) % f != 0) continue;
        std::uint8_t* dst = out.pixels.data() + std::size_t{y / f} * out.width * 4;
        if (state.exact_mean) {
            for (std::size_t i = 0; i < state.sums.size(); ++i) dst[i] = static_cast<std::uint8_t>(state.sums[i] / (f * f));
        } else {
            finish_reduced_row(state.sums, scale, dst);
        }
        std::fill(state.sums.begin(), state.sums.end(), 0u);
    }
}

void on_png_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }
// Nothing is printed for a broken image.
void on_png_warning(png_structp, png_const_charp) {}

void on_png_read(png_structp png, png_bytep out, png_size_t length) {
    auto* state = static_cast<PngReadState*>(png_get_io_ptr(png));
    if (length > state->bytes.size() - state->offset) png_error(png, "truncated");
    std::memcpy(out, state->bytes.data() + state->offset, length);
    state->offset += length;
}

// Everything that libpng's longjmp may cross lives in `state`, owned by the
// caller's frame.
bool read_png(PngReadState& state) {
    if (setjmp(png_jmpbuf(state.png))) return false;
    png_set_read_fn(state.png, &state, on_png_read);
    png_read_info(state.png, state.info);
    png_uint_32 width = 0, height = 0;
    int bit_depth = 0, colour_type = 0, interlace = 0;
    png_get_IHDR(state.png, state.info, &width, &height, &bit_depth, &colour_type, &interlace, nullptr, nullptr);
    if (bit_depth != 8) return false;
    switch (colour_type) {
        case PNG_COLOR_TYPE_GRAY: state.colour = PngColour::Gray; state.channels = 1; break;
        case PNG_COLOR_TYPE_GRAY_ALPHA: state.colour = PngColour::GrayAlpha; state.channels = 2; break;
        case PNG_COLOR_TYPE_RGB: state.colour = PngColour::Rgb; state.channels = 3; break;
        case PNG_COLOR_TYPE_RGB_ALPHA: state.colour = PngColour::Rgba; state.channels = 4; break;
        default: return false;
    }
    if (width == 0 || height == 0) return false;
    const std::size_t row_bytes = std::size_t{width} * state.channels;
    if (row_bytes * height > MAX_DECODED_BYTES) return false;
    // Interlaced files decode to the same full frame.
    if (interlace != PNG_INTERLACE_NONE) png_set_interlace_handling(state.png);
    png_read_update_info(state.png, state.info);
    if (png_get_rowbytes(state.png, state.info) != row_bytes) return false;
    state.width = width;
    state.height = height;
    // Interlaced rows arrive in passes: those are read whole and reduced after.
    if (const std::uint32_t f = reduction_factor(width, height, state.max_side);
        state.reduce && f > 1 && interlace == PNG_INTERLACE_NONE) {
        state.raw.resize(row_bytes);
        read_rows_reduced(state, f);
        return true;
    }
    state.raw.resize(row_bytes * height);
    state.rows.resize(height);
    for (std::size_t y = 0; y < height; ++y) state.rows[y] = state.raw.data() + y * row_bytes;
    png_read_image(state.png, state.rows.data());
    return true;
}

// f32 -> machine word, saturating; NaN and negatives give 0.
std::size_t saturating_size(float v) {
    if (!(v > 0.0f)) return 0;
    if (v >= 18446744073709551616.0f) return std::numeric_limits<std::size_t>::max();
    return static_cast<std::size_t>(v);
}

std::optional<DecodedPng> decode(std::span<const std::uint8_t> png, bool reduce, bool* was_reduced,
                                 std::uint32_t max_side = MAX_TEXTURE_SIDE) {
    if (png.size() < 8 || png_sig_cmp(png.data(), 0, 8) != 0) return std::nullopt;
    PngReadState state;
    state.bytes = png;
    state.reduce = reduce;
    state.max_side = max_side;
    state.exact_mean = max_side != MAX_TEXTURE_SIDE;
    state.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, on_png_error, on_png_warning);
    if (!state.png) return std::nullopt;
    state.info = png_create_info_struct(state.png);
    const bool ok = state.info && read_png(state);
    png_destroy_read_struct(&state.png, &state.info, nullptr);
    if (!ok) return std::nullopt;

    DecodedPng out;
    out.colour = state.colour;
    if (was_reduced) *was_reduced = reduce && reduction_factor(state.width, state.height, max_side) > 1;
    if (state.reduced) {
        out.image = std::move(*state.reduced);
        return out;
    }
    out.image.width = state.width;
    out.image.height = state.height;
    const std::size_t pixels = std::size_t{state.width} * state.height;
    out.image.pixels.resize(pixels * 4);
    const std::uint8_t* src = state.raw.data();
    std::uint8_t* dst = out.image.pixels.data();
    for (std::size_t i = 0; i < pixels; ++i, dst += 4, src += state.channels) to_rgba(src, state.colour, dst);
    if (reduce) out.image = reduce_image(std::move(out.image));
    return out;
}

// The embedded images as the loader registers them (decoded, converted and
// reduced), made once per process: they are part of the program and never
// change, and the film strips take about a second to decode. Every window
// still registers (uploads) its own textures from them. The decoded images
// live until the process ends and are freed with the other statics.
struct EmbeddedImage {
    std::once_flag decoded;
    std::optional<DecodedPng> image;  // none when the bytes do not decode
    bool reduced = false;             // the size limit made it smaller
};

EmbeddedImage& embedded_entry(std::string_view name) {
    static std::mutex mutex;
    static std::map<std::string, EmbeddedImage, std::less<>> entries;
    const std::lock_guard lock(mutex);
    auto it = entries.find(name);
    if (it == entries.end()) it = entries.try_emplace(std::string(name)).first;
    return it->second;  // map nodes stay where they are
}

// The process-wide decoded image of `png` when those are exactly the
// program's embedded bytes of `name` (the same read-only data, so the same
// content); null for any other bytes, which the caller decodes itself.
const EmbeddedImage* embedded_decoded(std::string_view name, std::span<const std::uint8_t> png) {
    const std::span<const std::uint8_t> embedded = assets::image(name);
    if (embedded.empty() || png.data() != embedded.data() || png.size() != embedded.size()) return nullptr;
    EmbeddedImage& entry = embedded_entry(name);
    // A second caller waits for the first one's decode instead of repeating it.
    std::call_once(entry.decoded, [&] {
        entry.image = decode(embedded, true, &entry.reduced);
    });
    return &entry;
}

// The embedded images a window loads, grouped by the worker that decodes
// them: the film strips are the slow ones.
constexpr std::string_view PREFETCH_GROUPS[][6] = {
    {"knob_strip"},
    {"knob_strip_mb"},
    {"bordo_sfondo", "brushed_metal", "screw_0", "screw_1"},
    {"bordo_lissajous", "screw_2", "screw_3", "brand_orvenmark_symbol", "brand_orvenmark_wordmark"},
};

std::optional<TextureHandle> load_named(Context& context, const ImageLookup& images, std::string_view name) {
    return load_png_texture(context, std::string(name), images(name));
}

// A group is attempted when no retry is pending for it.
bool group_due(Memory& memory, ImGuiID key) {
    if (auto* left = memory.get_temp<std::uint32_t>(key); left && *left > 0) {
        --*left;
        return false;
    }
    return true;
}

void settle_group(Memory& memory, ImGuiID key, bool loaded) {
    if (loaded) memory.remove<std::uint32_t>(key);
    else memory.insert_temp<std::uint32_t>(key, RETRY_AFTER_CALLS);
}

void load_brushed_metal(Context& context, GuiState& state, const ImageLookup& images) {
    const auto png = images("brushed_metal");
    std::optional<TextureHandle> test = load_png_texture(context, "brushed_metal", png);
    if (!test) return;
    // The plaque repeats it at its own size: registered again, unreduced,
    // with repeat wrapping.
    std::optional<DecodedPng> decoded_here;
    const DecodedPng* decoded = nullptr;
    if (const EmbeddedImage* embedded = embedded_decoded("brushed_metal", png); embedded && !embedded->reduced) {
        if (embedded->image) decoded = &*embedded->image;
    } else {
        decoded_here = decode_png(png);
        if (decoded_here) decoded = &*decoded_here;
    }
    TextureHandle repeating;
    if (decoded && (decoded->colour == PngColour::Rgb || decoded->colour == PngColour::Rgba))
        repeating = context.textures().alloc("brushed_metal", decoded->image, REPEATED);
    test.reset();
    if (!repeating) return;
    context.memory().insert_temp<TextureId>(brushed_metal_key(), repeating.id());
    state.tex_brushed_metal = std::move(repeating);
}

void publish_strip(Memory& memory, const TextureHandle& strip, std::string_view tex_key, std::string_view layout_key) {
    if (!strip) return;
    memory.insert_temp<TextureId>(make_id(tex_key), strip.id());
    memory.insert_temp<StripLayout>(make_id(layout_key),
                                    strip_layout(static_cast<float>(strip.width()), static_cast<float>(strip.height())));
}

}  // namespace

std::optional<DecodedPng> decode_png(std::span<const std::uint8_t> png) { return decode(png, false, nullptr); }

std::optional<DecodedPng> decode_png_reduced(std::span<const std::uint8_t> png) {
    return decode(png, true, nullptr);
}

std::optional<DecodedPng> decode_png_within(std::span<const std::uint8_t> png, std::uint32_t max_side) {
    return decode(png, max_side > 0, nullptr, std::max<std::uint32_t>(max_side, 1));
}

ImageRgba reduce_image(ImageRgba image) {
    const std::uint32_t w = image.width, h = image.height;
    const std::uint32_t f = reduction_factor(w, h);
    if (f == 1) return image;

    ImageRgba out;
    out.width = w / f;
    out.height = h / f;
    out.pixels.resize(std::size_t{out.width} * out.height * 4);
    const float scale = 1.0f / static_cast<float>(f * f);
    std::vector<std::uint32_t> sums(std::size_t{out.width} * 4);
    for (std::uint32_t oy = 0; oy < out.height; ++oy) {
        std::fill(sums.begin(), sums.end(), 0u);
        for (std::uint32_t sy = oy * f; sy < oy * f + f; ++sy) {
            const std::uint8_t* row = image.pixels.data() + std::size_t{sy} * w * 4;
            for (std::uint32_t ox = 0; ox < out.width; ++ox) {
                std::uint32_t* sum = &sums[std::size_t{ox} * 4];
                const std::uint8_t* p = row + std::size_t{ox} * f * 4;
                for (std::uint32_t k = 0; k < f; ++k, p += 4) {
                    sum[0] += p[0];
                    sum[1] += p[1];
                    sum[2] += p[2];
                    sum[3] += p[3];
                }
            }
        }
        finish_reduced_row(sums, scale, out.pixels.data() + std::size_t{oy} * out.width * 4);
    }
    return out;
}

StripLayout strip_layout(float width, float height) {
    const float rh = width / height;
    const float rv = height / width;
    const float nh = std::round(rh);  // halves away from zero
    const float nv = std::round(rv);
    const float eh = std::fabs(rh - nh) / std::fmax(rh, 1.0f);
    const float ev = std::fabs(rv - nv) / std::fmax(rv, 1.0f);
    // A NaN comparison is false and so chooses horizontal.
    const bool vertical = ev <= eh;
    const float frames = std::fmax(vertical ? nv : nh, 1.0f);
    return {saturating_size(frames), !vertical};
}

void EmbeddedImagePrefetch::start() {
    if (started()) return;
    for (const auto& group : PREFETCH_GROUPS) {
        workers_.emplace_back([&group] {
            for (std::string_view name : group) {
                if (!name.empty()) embedded_decoded(name, assets::image(name));
            }
        });
    }
}

ImGuiID brushed_metal_key() { return make_id("brushed_metal_tex"); }

const ImageRgba* embedded_texture_image(std::string_view name) {
    const EmbeddedImage* embedded = embedded_decoded(name, assets::image(name));
    return embedded && embedded->image ? &embedded->image->image : nullptr;
}

std::optional<TextureHandle> load_png_texture(Context& context, std::string name, std::span<const std::uint8_t> png) {
    TextureHandle handle;
    if (const EmbeddedImage* embedded = embedded_decoded(name, png)) {
        if (!embedded->image) return std::nullopt;
        handle = context.textures().alloc(std::move(name), embedded->image->image, CLAMPED);
    } else {
        std::optional<DecodedPng> decoded = decode_png_reduced(png);
        if (!decoded) return std::nullopt;
        handle = context.textures().alloc(std::move(name), decoded->image, CLAMPED);
    }
    if (!handle) return std::nullopt;
    return handle;
}

void ensure_brand_textures(Context& context, GuiState& state) {
    ensure_brand_textures(context, state, [](std::string_view name) { return assets::image(name); });
}

void ensure_brand_textures(Context& context, GuiState& state, const ImageLookup& images) {
    Memory& memory = context.memory();

    const ImGuiID retry_a = make_id("brand_textures_retry", 0);
    if (!state.tex_knob_strip && group_due(memory, retry_a)) {
        // A loaded texture replaces the field's handle; a failed one leaves it.
        const auto load_into = [&](TextureHandle& field, std::string_view name) {
            if (auto h = load_named(context, images, name)) field = std::move(*h);
        };
        load_into(state.tex_knob_strip, "knob_strip");
        load_into(state.tex_knob_strip_mb, "knob_strip_mb");
        load_brushed_metal(context, state, images);
        load_into(state.tex_border, "bordo_sfondo");
        load_into(state.tex_border_lissajous, "bordo_lissajous");
        // A retry starts the screw list afresh, so handles never pile up.
        state.tex_screws.clear();
        for (std::uint64_t n = 0; n < 4; ++n) {
            const ImGuiID key = make_id("screw_tex", n);
            if (auto h = load_named(context, images, "screw_" + std::to_string(n))) {
                memory.insert_temp<TextureId>(key, h->id());
                state.tex_screws.push_back(std::move(*h));
            } else {
                memory.remove<TextureId>(key);  // its earlier texture is gone with the list
            }
        }
        settle_group(memory, retry_a, static_cast<bool>(state.tex_knob_strip));
    }

    publish_strip(memory, state.tex_knob_strip, "knob_strip_tex", "knob_strip_layout");
    publish_strip(memory, state.tex_knob_strip_mb, "knob_strip_tex_mb", "knob_strip_layout_mb");

    const ImGuiID retry_b = make_id("brand_textures_retry", 1);
    if (!state.tex_brand_symbol && group_due(memory, retry_b)) {
        if (auto h = load_named(context, images, "brand_orvenmark_symbol")) state.tex_brand_symbol = std::move(*h);
        if (auto h = load_named(context, images, "brand_orvenmark_wordmark")) state.tex_brand_wordmark = std::move(*h);
        settle_group(memory, retry_b, static_cast<bool>(state.tex_brand_symbol));
    }
}

}  // namespace gui
