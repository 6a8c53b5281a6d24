/*
 * Supplies the random words and the plate outline that seed_layout scatters grains with. A 64-bit
 * seed is stretched by Pcg32 into the key of ChaCha12, which then hands out its blocks word by
 * word; ThreadWords stands in where the layout need not repeat. seed_layout turns two words into a
 * candidate point and tests it with shape_sdf_rot. A seeded layout depends on the exact sequence
 * of words and on the distance test, so changing the arithmetic of either changes the layouts that
 * seeds give.
 */
#include "renderer/grain_seed.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace renderer {

std::uint32_t Pcg32::next() {
    constexpr std::uint64_t MULTIPLIER = 6364136223846793005ull;
    constexpr std::uint64_t INCREMENT = 1442695040888963407ull;
    state_ = state_ * MULTIPLIER + INCREMENT;
    const auto xorshifted = static_cast<std::uint32_t>(((state_ >> 18) ^ state_) >> 27);
    // The top five bits choose the rotation, 0 to 31.
    const auto rot = static_cast<int>(state_ >> 59);
    return std::rotr(xorshifted, rot);
}

ChaCha12::ChaCha12(std::uint64_t seed) {
    Pcg32 pcg(seed);
    for (auto& word : key_) word = pcg.next();
}

void ChaCha12::refill() {
    auto quarter = [](std::array<std::uint32_t, 16>& x, int a, int b, int c, int d) {
        x[a] += x[b]; x[d] = std::rotl(x[d] ^ x[a], 16);
        x[c] += x[d]; x[b] = std::rotl(x[b] ^ x[c], 12);
        x[a] += x[b]; x[d] = std::rotl(x[d] ^ x[a], 8);
        x[c] += x[d]; x[b] = std::rotl(x[b] ^ x[c], 7);
    };
    std::array<std::uint32_t, 16> input{0x61707865u, 0x3320646eu, 0x79622d32u, 0x6b206574u};
    std::copy(key_.begin(), key_.end(), input.begin() + 4);
    input[12] = static_cast<std::uint32_t>(counter_);
    input[13] = static_cast<std::uint32_t>(counter_ >> 32);
    input[14] = 0;  // zero nonce
    input[15] = 0;
    block_ = input;
    // Each pass mixes the four columns, then the four diagonals, so six passes make the 12 rounds.
    for (int round = 0; round < 12; round += 2) {
        quarter(block_, 0, 4, 8, 12);
        quarter(block_, 1, 5, 9, 13);
        quarter(block_, 2, 6, 10, 14);
        quarter(block_, 3, 7, 11, 15);
        quarter(block_, 0, 5, 10, 15);
        quarter(block_, 1, 6, 11, 12);
        quarter(block_, 2, 7, 8, 13);
        quarter(block_, 3, 4, 9, 14);
    }
    for (std::size_t i = 0; i < 16; ++i) block_[i] += input[i];
    ++counter_;
    used_ = 0;
}

std::uint32_t ChaCha12::operator()() {
    // used_ starts at 16, so the first call already builds a block.
    if (used_ == block_.size()) refill();
    return block_[used_++];
}

std::uint32_t ThreadWords::operator()() {
    thread_local std::mt19937 generator{std::random_device{}()};
    return static_cast<std::uint32_t>(generator());
}

float shape_sdf(float px, float py, std::int32_t shape, float aspect_y) {
    const float ax = std::fabs(px), ay = std::fabs(py);
    auto box = [&](float hx, float hy) {
        // Outside, the first term is the distance; inside it is 0 and the nearer side counts:
        // (0.5, 0) in the 0.95 square gives -0.45.
        const float dx = ax - hx, dy = ay - hy;
        return std::hypot(std::max(dx, 0.0f), std::max(dy, 0.0f)) + std::min(std::max(dx, dy), 0.0f);
    };
    switch (shape) {
        case 0: return std::hypot(px, py) - 0.95f;
        case 1: return box(0.95f, 0.95f);
        case 2: return box(0.95f, 0.95f * aspect_y);
        case 3: {
            // Hexagon with its flat sides at y = ±r; r / cos 30° puts the corners at 0.95, like
            // the circle's rim.
            constexpr float kx = -0.866025404f, ky = 0.5f, kz = 0.577350269f, r = 0.8227f;
            float x = ax, y = ay;
            const float d = 2.0f * std::min(kx * x + ky * y, 0.0f);
            x -= d * kx;
            y -= d * ky;
            x -= std::clamp(x, -kz * r, kz * r);
            y -= r;
            return std::hypot(x, y) * (y > 0.0f ? 1.0f : (y < 0.0f ? -1.0f : 0.0f));
        }
        default: {
            // Triangle for every other shape number, its apex at y = -0.95.
            constexpr float r = 0.8227f, kk = 1.7320508f;
            float tx = ax - r, ty = -py + r / kk;
            if (tx + kk * ty > 0.0f) {
                const float nx = (tx - kk * ty) / 2.0f, ny = (-kk * tx - ty) / 2.0f;
                tx = nx;
                ty = ny;
            }
            tx -= std::clamp(tx, -2.0f * r, 0.0f);
            return -std::hypot(tx, ty) * (ty > 0.0f ? 1.0f : (ty < 0.0f ? -1.0f : 0.0f));
        }
    }
}

float shape_sdf_rot(float px, float py, const GrainGeometry& g) {
    const float rx = (px * g.rot_cos + py * g.rot_sin) / g.rot_fit;
    const float ry = (-px * g.rot_sin + py * g.rot_cos) / g.rot_fit;
    // Scaling back keeps the distance in plate units: with rot_fit 0.5 the circle's rim lies at
    // 0.475.
    return shape_sdf(rx, ry, g.shape, g.aspect_y) * g.rot_fit;
}

}  // namespace renderer
