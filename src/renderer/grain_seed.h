// Scattering the 400,000 grains over the plate. With a seed the layout is
// deterministic: ChaCha with 12 rounds, its key expanded from the 64-bit seed
// by eight PCG-32 (XSH-RR) steps with the generator's published multiplier
// and increment.
#pragma once

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "renderer/gpu_state.h"

namespace renderer {

class Pcg32 {
public:
    explicit Pcg32(std::uint64_t state) : state_(state) {}
    std::uint32_t next();

private:
    std::uint64_t state_;
};

class ChaCha12 {
public:
    explicit ChaCha12(std::uint64_t seed);
    std::uint32_t operator()();

private:
    void refill();
    std::array<std::uint32_t, 8> key_{};
    std::uint64_t counter_ = 0;
    std::array<std::uint32_t, 16> block_{};
    std::size_t used_ = 16;
};

// Unpredictable words for unseeded layouts.
struct ThreadWords {
    std::uint32_t operator()();
};

// The plate as the seeding sees it: the bench rotation of the uploaded block.
struct GrainGeometry {
    float rot_cos, rot_sin, rot_fit;
    std::int32_t shape;
    float aspect_y;
};

// Signed distance to the rim of the unrotated shape (negative inside), as the
// shaders compute it.
float shape_sdf(float px, float py, std::int32_t shape, float aspect_y);
float shape_sdf_rot(float px, float py, const GrainGeometry& g);

template <class Words>
std::vector<Particle> seed_layout(Words words, const GrainGeometry& geometry) {
    // f(w): the f32 in [1, 2) whose mantissa is the word's high 23 bits.
    auto unit = [](std::uint32_t w) {
        const std::uint32_t bits = 0x3F800000u | (w >> 9);
        float f;
        static_assert(sizeof f == sizeof bits);
        __builtin_memcpy(&f, &bits, sizeof f);
        return f;
    };
    std::vector<Particle> grains(PARTICLE_COUNT);
    for (auto& grain : grains) {
        float x = 0.0f, y = 0.0f;
        for (int candidate = 0; candidate < 32; ++candidate) {
            const std::uint32_t w1 = words();
            const std::uint32_t w2 = words();
            x = 1.9f * (unit(w1) - 1.0f) - 0.95f;
            y = 1.9f * (unit(w2) - 1.0f) - 0.95f;
            if (shape_sdf_rot(x, y, geometry) < -0.015f) break;
        }
        grain = Particle{{x, y}, {0.0f, 0.0f}};
    }
    return grains;
}

}  // namespace renderer
