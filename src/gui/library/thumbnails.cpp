/*
 * Carries each requested picture from a queue through a background decode into the texture cache.
 * request_thumbnail queues a path and starts a worker if none runs, decode_wanted reads and
 * decodes outside the lock, and collect_thumbnails makes the textures. The queue, the results and
 * the running flag are shared under thumb_mutex. The pending set is used without that lock and not
 * by the worker, so requesting and collecting belong on one thread.
 */
#include "gui/library/thumbnails.h"

#include <algorithm>
#include <utility>

#include "gui/context.h"
#include "gui/library/library_jobs.h"
#include "gui/library/preset_library.h"
#include "gui/state/brand_textures.h"
#include "gui/state/gui_state.h"
#include "preset/load.h"
#include "record/utf8.h"

namespace gui {

namespace {

// Reads a big-endian number; the caller makes sure that `at` + 3 is within `b`. Widening before
// the shift keeps a top byte of 128 or more out of the sign bit of an int.
std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t at) {
    return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) |
           std::uint32_t{b[at + 3]};
}

// Box-averages the image down so that neither side exceeds the limit.
ImageRgba shrink(ImageRgba image) {
    const std::uint32_t side = std::max(image.width, image.height);
    if (side <= THUMB_MAX_SIDE) return image;
    // Rounded up, so the larger side fits: 300 × 200 gives f = 427 / 128 = 3 and an image of 100 ×
    // 66, whose last two source rows are left out.
    const std::uint32_t f = (side + THUMB_MAX_SIDE - 1) / THUMB_MAX_SIDE;
    ImageRgba out;
    // A thin picture would otherwise lose a side: 1000 × 2 has f = 8, and 2 / 8 is 0.
    out.width = std::max<std::uint32_t>(1, image.width / f);
    out.height = std::max<std::uint32_t>(1, image.height / f);
    out.pixels.assign(static_cast<std::size_t>(out.width) * out.height * 4, 0);
    for (std::uint32_t y = 0; y < out.height; ++y) {
        for (std::uint32_t x = 0; x < out.width; ++x) {
            std::uint32_t sum[4] = {0, 0, 0, 0};
            std::uint32_t n = 0;
            // Boxes stop at the picture's edge, so `n` counts the pixels really summed: 16 rather
            // than 64 for a box of the 1000 × 2 picture.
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

// The worker: one picture after another until none is wanted or the
// instance goes. It holds the jobs only between pictures, so the instance
// letting go of them stops it at the next one.
void decode_wanted(const std::weak_ptr<LibraryJobs>& weak) {
    for (;;) {
        std::filesystem::path path;
        {
            const std::shared_ptr<LibraryJobs> jobs = weak.lock();
            if (!jobs) return;
            // Declared after `jobs`, the lock is released before that reference goes, which
            // matters when it is the last one and the mutex goes with it.
            std::lock_guard lock(jobs->thumb_mutex);
            if (jobs->thumb_wanted.empty()) {
                // Cleared under the lock that found the queue empty: a path queued later sees the
                // flag down and starts a new worker, so none is left waiting.
                jobs->thumb_running = false;
                return;
            }
            path = std::move(jobs->thumb_wanted.front());
            jobs->thumb_wanted.pop_front();
        }
        std::optional<ImageRgba> image;
        if (const auto bytes = thumbnail_bytes(path, preset::peek_meta(path))) image = decode_thumbnail(*bytes);
        const std::shared_ptr<LibraryJobs> jobs = weak.lock();
        if (!jobs) return;
        std::lock_guard lock(jobs->thumb_mutex);
        jobs->thumb_done.emplace_back(std::move(path), std::move(image));
    }
}

}  // namespace

std::optional<ImageRgba> decode_thumbnail(std::span<const std::uint8_t> png) {
    // The header's declared size, read before any pixel is decoded.
    if (png.size() < 24) return std::nullopt;
    // A PNG's width and height lie at bytes 16 and 20, hence the minimum of 24 bytes above.
    if (be32(png, 16) > THUMB_MAX_DECLARED || be32(png, 20) > THUMB_MAX_DECLARED) return std::nullopt;
    // Decoded at the size shown: a 4096-pixel picture is never held whole.
    auto decoded = decode_png_within(png, THUMB_MAX_SIDE);
    if (!decoded) return std::nullopt;
    return shrink(std::move(decoded->image));
}

void request_thumbnail(GuiState& state, const std::filesystem::path& path) {
    if (state.thumb_cache.contains(path)) return;
    const std::shared_ptr<LibraryJobs> jobs = library_jobs(state);
    // A path stays pending until collect_thumbnails takes its result, so asking again every frame
    // queues it once.
    if (!jobs->thumb_pending.insert(path).second) return;
    std::lock_guard lock(jobs->thumb_mutex);
    jobs->thumb_wanted.push_back(path);
    if (jobs->thumb_running) return;
    // The lock is still held, so a new worker can't empty the queue and clear the flag before it
    // is set here.
    jobs->thumb_running = state.workers.start([weak = std::weak_ptr(jobs)] { decode_wanted(weak); });
    if (!jobs->thumb_running) {
        // No worker: the tiles keep their emblem rather than stall the editor.
        for (auto& wanted : jobs->thumb_wanted) jobs->thumb_done.emplace_back(std::move(wanted), std::nullopt);
        jobs->thumb_wanted.clear();
    }
}

void collect_thumbnails(Context& context, GuiState& state) {
    if (!state.library_jobs) return;
    LibraryJobs& jobs = *state.library_jobs;
    std::vector<std::pair<std::filesystem::path, std::optional<ImageRgba>>> done;
    {
        std::lock_guard lock(jobs.thumb_mutex);
        // Taking the whole list at once lets the worker go on adding results while textures are
        // made.
        done.swap(jobs.thumb_done);
    }
    for (auto& [path, image] : done) {
        jobs.thumb_pending.erase(path);
        std::optional<TextureHandle> texture;
        if (image) {
            TextureHandle handle = context.textures().alloc("libthumb:" + record::to_utf8_lossy(path.string()), *image, TextureOptions{});
            if (handle) texture = std::move(handle);
        }
        // A failed picture is stored as none too; request_thumbnail then finds the key and doesn't
        // decode it again.
        state.thumb_cache[path] = std::move(texture);
    }
    if (!jobs.thumb_pending.empty()) context.request_repaint_after(0.05);
}

}  // namespace gui
