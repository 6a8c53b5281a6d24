// The texture bookkeeping of one GUI context: ids, premultiplying at
// upload, and the delta the renderer applies.
#include "gui/textures.h"

#include <algorithm>
#include <array>
#include <optional>

#include "gui/color.h"

namespace gui {
namespace {

// Premultiplied byte for every (alpha, byte) pair, computed once: a
// 512 × 512 image would otherwise cost three powers per pixel.
const std::array<std::uint8_t, 256 * 256>& premultiply_table() {
    // A function-local static is built on first use, and the language makes a second thread wait
    // until it is complete.
    static const std::array<std::uint8_t, 256 * 256> table = [] {
        std::array<std::uint8_t, 256 * 256> t{};
        for (int a = 0; a < 256; ++a) {
            for (int v = 0; v < 256; ++v) {
                const auto byte = static_cast<std::uint8_t>(v);
                // The index is alpha * 256 + value, so alpha 128 and value 200 land at 32968. The
                // pixel is grey, so reading its red channel gives the result for that one byte,
                // and the same table serves red, green and blue.
                t[static_cast<std::size_t>(a * 256 + v)] =
                    Color32::from_rgba_unmultiplied(byte, byte, byte, static_cast<std::uint8_t>(a)).r;
            }
        }
        return t;
    }();
    return table;
}

void drop_pending_upload(TexturesDelta& delta, TextureId id) {
    std::erase_if(delta.set, [id](const TexturesDelta::Upload& u) { return u.id == id; });
}

}  // namespace

const std::string& TextureHandle::name() const {
    // A static string, so the returned reference stays valid for a null handle.
    static const std::string EMPTY;
    return entry_ ? entry_->name : EMPTY;
}

TextureHandle::Entry::~Entry() {
    // Runs when the last handle goes. If the manager went first the lock yields null and there is
    // no bookkeeping left to update.
    if (auto manager_now = manager_alive.lock()) manager_now->release(id);
}

std::shared_ptr<TextureManager> TextureManager::create() {
    // The constructor is private, which rules out make_shared. The manager has to be owned by a
    // shared_ptr because `alloc` takes a weak_from_this for each entry.
    return std::shared_ptr<TextureManager>(new TextureManager());
}

namespace {

std::optional<TexturesDelta::Upload> make_upload(std::string name, const ImageRgba& image, TextureOptions options) {
    // Widened to size_t before multiplying: 65536 by 65536 would already wrap to 0 in 32 bits and
    // let a wrong buffer length pass.
    const std::size_t expected_bytes = std::size_t{image.width} * image.height * 4;
    if (image.width == 0 || image.height == 0 || image.pixels.size() != expected_bytes) return std::nullopt;
    TexturesDelta::Upload upload;
    upload.name = std::move(name);
    upload.width = image.width;
    upload.height = image.height;
    upload.options = options;
    upload.premultiplied.resize(expected_bytes);
    const auto& table = premultiply_table();
    for (std::size_t i = 0; i < expected_bytes; i += 4) {
        // The pixel's alpha selects a row of 256 entries, and each colour byte is then looked up
        // within that row. Alpha itself is copied as it is.
        const std::size_t row = std::size_t{image.pixels[i + 3]} * 256;
        upload.premultiplied[i] = table[row + image.pixels[i]];
        upload.premultiplied[i + 1] = table[row + image.pixels[i + 1]];
        upload.premultiplied[i + 2] = table[row + image.pixels[i + 2]];
        upload.premultiplied[i + 3] = image.pixels[i + 3];
    }
    return upload;
}

}  // namespace

bool TextureManager::replace(TextureHandle& handle, const ImageRgba& image, TextureOptions options) {
    // The raw manager pointer serves only to tell whose handle this is. This check and the image
    // check come before any change, so a refusal leaves the texture as it was.
    if (!handle || handle.entry_->manager != this) return false;
    std::optional<TexturesDelta::Upload> upload = make_upload(handle.name(), image, options);
    if (!upload) return false;
    upload->id = handle.id();
    // Copies of a handle share one entry, so they all report the new size. The entry is written
    // outside the lock because `take_delta` reads only the pending list.
    handle.entry_->width = image.width;
    handle.entry_->height = image.height;
    std::lock_guard lock(mutex_);
    // An upload of the same texture not yet taken is superseded.
    std::erase_if(pending_.set, [&](const TexturesDelta::Upload& u) { return u.id == upload->id; });
    pending_.set.push_back(std::move(*upload));
    return true;
}

TextureHandle TextureManager::alloc(std::string name, const ImageRgba& image, TextureOptions options) {
    // `name` is copied here because it is moved into the entry further down.
    std::optional<TexturesDelta::Upload> made = make_upload(name, image, options);
    if (!made) return {};
    TexturesDelta::Upload upload = std::move(*made);

    auto entry = std::make_shared<TextureHandle::Entry>();
    entry->manager_alive = weak_from_this();
    entry->manager = this;
    entry->width = image.width;
    entry->height = image.height;
    entry->name = std::move(name);
    {
        std::lock_guard lock(mutex_);
        // Ids count up from 2 and are not handed out again, so a late free cannot hit a newer
        // texture.
        entry->id = next_id_++;
        upload.id = entry->id;
        pending_.set.push_back(std::move(upload));
        ++live_;
    }
    return TextureHandle(std::move(entry));
}

void TextureManager::set_font_atlas(std::uint32_t width, std::uint32_t height, const std::uint8_t* alpha) {
    if (width == 0 || height == 0 || alpha == nullptr) return;
    TexturesDelta::Upload upload;
    upload.id = FONT_TEXTURE_ID;
    upload.name = "font_atlas";
    upload.width = width;
    upload.height = height;
    upload.options = {TextureFilter::Linear, TextureFilter::Linear, TextureWrap::ClampToEdge};
    const std::size_t pixels = std::size_t{width} * height;
    upload.premultiplied.resize(pixels * 4);
    // Coverage becomes premultiplied white, so glyphs tint like any shape.
    for (std::size_t i = 0; i < pixels; ++i) std::fill_n(upload.premultiplied.begin() + i * 4, 4, alpha[i]);

    std::lock_guard lock(mutex_);
    drop_pending_upload(pending_, FONT_TEXTURE_ID);
    pending_.set.push_back(std::move(upload));
    // Counted the first time only; a later atlas takes over the same id and adds no live texture.
    if (!has_font_atlas_) {
        has_font_atlas_ = true;
        ++live_;
    }
}

TexturesDelta TextureManager::take_delta() {
    std::lock_guard lock(mutex_);
    TexturesDelta out = std::move(pending_);
    // A moved-from object is valid but its content is unspecified, so it is reset to start the
    // next delta empty.
    pending_ = {};
    return out;
}

std::size_t TextureManager::live_count() const {
    std::lock_guard lock(mutex_);
    return live_;
}

void TextureManager::release(TextureId id) {
    std::lock_guard lock(mutex_);
    const std::size_t before = pending_.set.size();
    drop_pending_upload(pending_, id);
    // An image the renderer never received needs no free.
    if (pending_.set.size() == before) pending_.free.push_back(id);
    // The count is unsigned, and the test keeps it from wrapping below zero.
    if (live_ > 0) --live_;
}

}  // namespace gui
