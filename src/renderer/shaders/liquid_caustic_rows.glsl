// The rows of the caustic filter: each raw texel's binomial sum along x over
// 7 (DENSE) or 5 taps, clamped at the edges, divided by the weights' sum;
// "Liquid Next temporal caustic" sums the columns. One plane, or three with
// DISPERSION.
layout(local_size_x = 16, local_size_y = 16) in;
layout(std430, binding = 0) readonly buffer Raw { uint raw[]; };
layout(std430, binding = 2) writeonly buffer Rows { float rows[]; };
#if DENSE
const int TAPS = 3;
const float BINOMIAL[7] = float[7](1.0, 6.0, 15.0, 20.0, 15.0, 6.0, 1.0);
const float BINOMIAL_SUM = 64.0;
#else
const int TAPS = 2;
const float BINOMIAL[5] = float[5](1.0, 4.0, 6.0, 4.0, 1.0);
const float BINOMIAL_SUM = 16.0;
#endif

void cs_main() {
    ivec2 x = ivec2(gl_GlobalInvocationID.xy);
    if (x.x >= 512 || x.y >= 512) return;
    uint row = uint(x.y) * 512u;
    for (uint c = 0u; c < (DISPERSION != 0 ? 3u : 1u); ++c) {
        float sum = 0.0;
        for (int i = -TAPS; i <= TAPS; ++i) {
            uint at = c * 262144u + row + uint(clamp(x.x + i, 0, 511));
            sum += BINOMIAL[i + TAPS] * (float(raw[at]) / 4096.0);
        }
        rows[c * 262144u + row + uint(x.x)] = sum / BINOMIAL_SUM;
    }
}
