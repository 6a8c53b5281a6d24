// The raw caustic map filtered by a finite lamp and camera, blended into the
// persistent history by the optics mode. Built for one case of the block, as
// a CPU renderer runs every branch at every texel: DENSE (the wide filter),
// DISPERSION (three wavelength planes), each 0 or 1.
layout(local_size_x = 16, local_size_y = 16) in;
#if DENSE
const int TAPS = 3;
const float BINOMIAL[7] = float[7](1.0, 6.0, 15.0, 20.0, 15.0, 6.0, 1.0);
const float BINOMIAL_SUM = 64.0;
#else
const int TAPS = 2;
const float BINOMIAL[5] = float[5](1.0, 4.0, 6.0, 4.0, 1.0);
const float BINOMIAL_SUM = 16.0;
#endif
layout(std430, binding = 0) readonly buffer Raw { uint raw[]; };
layout(std430, binding = 1) buffer History { float history[]; };
layout(std430, binding = 2) readonly buffer Rows { float rows[]; };

float raw_at(uint channel, ivec2 y) {
    ivec2 c = clamp(y, ivec2(0), ivec2(511));
    return float(raw[channel * 262144u + uint(c.y) * 512u + uint(c.x)]) / 4096.0;
}

// The binomial filter of 7 x 7 (DENSE) or 5 x 5 taps, in two passes: the
// rows are summed by "Liquid caustic rows", the columns here.
float filtered(uint channel, ivec2 x) {
    float sum = 0.0;
    for (int j = -TAPS; j <= TAPS; ++j) {
        uint y = uint(clamp(x.y + j, 0, 511));
        sum += BINOMIAL[j + TAPS] * rows[channel * 262144u + y * 512u + uint(x.x)];
    }
    return sum / BINOMIAL_SUM;
}

void cs_main() {
    ivec2 x = ivec2(gl_GlobalInvocationID.xy);
    if (x.x >= 512 || x.y >= 512) return;
    uint flags = uint(max(U.sh_flags, 0.0) + 0.5);
    float rho = clamp(U.sh_res1, 0.005, 2.0);
    float ior = U.sh_res0 <= 1.001 ? 1.333 : U.sh_res0;
    float ray_spread = rho * max(ior - 1.0, 0.0) * 8.0;
    float light_size = clamp(U.mode_a[125].x, 0.0, 1.0);
    float aperture = clamp(U.mode_a[125].y, 0.0, 1.0);
    float focus = clamp(U.mode_a[125].z, 0.0, 1.0);
    float defocus = aperture * abs(focus - 0.70);
    float blur = clamp(U.mode_a[127].w, 0.0, 1.0);
    float camera_blur = clamp(0.55 * blur + 0.34 * light_size + 0.72 * defocus, 0.0, 1.0);
    uint quality = (flags >> 7) & 3u;
    // DENSE is ray_spread + 0.35 camera_blur > 0.48 or quality 2 and above.
    float physical = clamp(0.76 + 0.20 * camera_blur + 0.13 * sqrt(rho) + 0.10 * abs(ior - 1.333), 0.76, 1.0);

    float dispersion = clamp(U.mode_a[127].x, 0.0, 0.08);
    float persistence = clamp(U.mode_a[127].y, 0.0, 0.985);
    uint optics = (flags >> 5) & 3u;
    vec3 current;
#if !DISPERSION
    current = vec3(mix(raw_at(0u, x), filtered(0u, x), physical));
#else
    for (uint c = 0u; c < 3u; ++c) current[c] = mix(raw_at(c, x), filtered(c, x), physical);
#endif
    uint at = uint(x.y) * 512u + uint(x.x);
    vec3 old = vec3(history[at], history[262144u + at], history[524288u + at]);
    bool empty = old.x == 0.0 && old.y == 0.0 && old.z == 0.0;
    vec3 next = current;
    if (optics == 0u) {
        next = empty ? current : mix(current, old, 0.08);
    } else if (optics == 1u) {
        float rate = clamp(U.mode_b[127].x, 1.0, 30.0);
        bool open = fract(U.time * rate) < 0.16;
        next = (open || empty) ? current : old;
    } else if (optics == 2u) {
        next = empty ? current : mix(current, old, persistence);
    }
    history[at] = next.x;
    history[262144u + at] = next.y;
    history[524288u + at] = next.z;
}
