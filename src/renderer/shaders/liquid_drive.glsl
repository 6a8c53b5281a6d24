// What drives the liquid surface at each texel of the 512 grid this frame:
// the modal field, plus the emergent pattern when it drives the surface
// (NATURAL_DRIVE, 0 or 1: neither the Figura engine nor a set pattern). It
// holds for every substep of the frame, so it is worked out once for them,
// as is what the substeps take from the vessel: the wall's weight, which of
// the texel and its four neighbours lie inside, and the way from the exciter.
// One texel holds it all for the substeps' one read: the drive, the vessel's
// code (below) and the way.
layout(local_size_x = 16, local_size_y = 16) in;
layout(rgba32f, binding = 0) writeonly uniform image2D drive_out;
layout(binding = 2) uniform sampler2D pattern_tex;  // read through a linear sampler
layout(rg32f, binding = 1) readonly uniform image2D field_tex;

// The pattern between cell centres at s (in cells): the texture unit filters
// linearly and clamps at the edges.
float pattern_bilinear(vec2 s) { return texture(pattern_tex, (s + 0.5) / 256.0).r; }

float pattern_bspline(vec2 s) {
    vec2 i = floor(s);
    vec2 f = s - i;
    vec2 f2 = f * f, f3 = f2 * f;
    vec2 w0 = (1.0 - f) * (1.0 - f) * (1.0 - f) / 6.0;
    vec2 w1 = (4.0 - 6.0 * f2 + 3.0 * f3) / 6.0;
    vec2 w2 = (1.0 + 3.0 * f + 3.0 * f2 - 3.0 * f3) / 6.0;
    vec2 w3 = f3 / 6.0;
    vec2 g0 = w0 + w1, g1 = w2 + w3;
    vec2 h0 = i - 1.0 + w1 / g0, h1 = i + 1.0 + w3 / g1;
    return g0.y * (g0.x * pattern_bilinear(vec2(h0.x, h0.y)) + g1.x * pattern_bilinear(vec2(h1.x, h0.y))) +
           g1.y * (g0.x * pattern_bilinear(vec2(h0.x, h1.y)) + g1.x * pattern_bilinear(vec2(h1.x, h1.y)));
}

vec2 texel_p(ivec2 x) { return 2.0 * ((vec2(x) + 0.5) / 512.0) - 1.0; }
bool inside(ivec2 x) {
    return x.x >= 0 && x.y >= 0 && x.x < 512 && x.y < 512 && shape_sdf_rot(texel_p(x), U.shape, U.aspect_y) <= 0.0;
}

void cs_main() {
    ivec2 x = ivec2(gl_GlobalInvocationID.xy);
    if (x.x >= 512 || x.y >= 512) return;
    vec2 p = 2.0 * ((vec2(x) + 0.5) / 512.0) - 1.0;
    vec2 q = plate_coords(p);
    float r_sh = clamp(U.sh_arg * 8.0 / (2.0 * PI), 28.0, 120.0);
#if NATURAL_DRIVE
    vec2 s = vec2(q.x, q.y * U.aspect_y) * r_sh + 128.0 - 0.5;
    float u_pat = pattern_bspline(s);
    float shimmer = 0.55 + 0.45 * cos(U.sh_omega * U.time - 6.0 * length(q));
    float natural = (u_pat / max(U.sh_amp, 0.05)) * 0.55 * mix(1.0, shimmer, U.sh_breath);
#else
    float natural = 0.0;
#endif
    vec2 dq = q - vec2(U.excite_x, U.excite_y);
    float bell = exp(-dot(dq, dq) / (2.0 * U.excite_sigma * U.excite_sigma));
    float field = imageLoad(field_tex, x).r * mix(1.0, 3.0 * bell, U.excite_focus);
    uint flags = uint(max(U.sh_flags, 0.0) + 0.5);
    float drive = ((flags & 1u) != 0u || ((flags >> 2) & 7u) != 0u) ? field : natural + field;

    // The vessel's code: -1 outside; the wall's weight (0 to 1) where all four
    // neighbours lie inside; else 2 plus bits 0 to 3 for the left, right,
    // upper and lower neighbour inside. The distance changes by at most the
    // texel's width (1/256) from a texel to its neighbour, and the vessel
    // keeps clear of the grid's border, so a texel beside one outside lies
    // within 0.005 of the edge, where the weight is 1.
    float sdr = shape_sdf_rot(p, U.shape, U.aspect_y);
    uint bits = (inside(x - ivec2(1, 0)) ? 1u : 0u) | (inside(x + ivec2(1, 0)) ? 2u : 0u) |
                (inside(x - ivec2(0, 1)) ? 4u : 0u) | (inside(x + ivec2(0, 1)) ? 8u : 0u);
    float wall = smoothstep(-0.20, -0.005, sdr);
    float code = sdr > 0.0 ? -1.0 : bits == 15u ? wall : 2.0 + float(bits);
    vec2 direction = dq / max(length(dq), 0.08);
    imageStore(drive_out, x, vec4(drive, code, direction));
}
