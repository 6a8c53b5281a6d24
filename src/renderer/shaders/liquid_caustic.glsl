// One refracted ray per surface texel onto the receiver plane; energy lands
// in fixed point (4096 per unit) through atomic additions. Built for one case
// of the block, as a CPU renderer runs every branch at every texel:
// LAMP_SPREAD (a quality above 0 and a lamp of size 0.02 or more spread each
// ray over three landings), PHOTO (photo above 0.001 adds a second landing).
layout(local_size_x = 16, local_size_y = 16) in;
layout(rg32f, binding = 1) readonly uniform image2D tex_current;
layout(std430, binding = 0) buffer CausticAccum { uint caustic_accum[]; };

float index_of_refraction() { return U.sh_res0 <= 1.001 ? 1.333 : U.sh_res0; }
vec2 texel_p(ivec2 x) { return 2.0 * ((vec2(x) + 0.5) / 512.0) - 1.0; }

float optical_height(ivec2 x, float sd) {
    float w = clamp(U.mode_b[127].y, 0.008, 0.12);
    float m = clamp(U.mode_b[127].w, 0.0, 0.06) * mix(0.55, 1.45, clamp(U.mode_b[126].y, 0.0, 1.0));
    return imageLoad(tex_current, x).r + m * exp(clamp(sd / w, -9.0, 0.0));
}

float neighbour_height(ivec2 x, float centre) {
    if (x.x < 0 || x.y < 0 || x.x >= 512 || x.y >= 512) return centre;
    float sd = shape_sdf_rot(texel_p(x), U.shape, U.aspect_y);
    return sd <= 0.0 ? optical_height(x, sd) : centre;
}

vec2 land(vec2 source, vec2 g, float sigma, float delta) {
    vec2 slope = g * 36.0 * sigma;
    float rho = U.sh_res1 > 0.0001 ? U.sh_res1 : 0.12;
    float s_max = 0.84 - 0.16 * smoothstep(0.08, 0.35, rho);
    float len = length(slope);
    if (len > 0.0) slope *= s_max * tanh(len / s_max) / len;
    vec3 n = normalize(vec3(-slope.x, -slope.y, 1.0));
    float eta = 1.0 / clamp(index_of_refraction() + delta, 1.001, 2.5);
    vec3 ray = refract(vec3(0.0, 0.0, -1.0), n, eta);
    float distance_texels = 0.14 * tanh(clamp(rho, 0.005, 2.0) / 0.14) * 0.475 * 512.0;
    return source + ray.xy / max(-ray.z, 0.08) * distance_texels;
}

void deposit(float energy, vec2 d, uint channel) {
    vec2 base = floor(d);
    vec2 f = d - base;
    ivec2 b = ivec2(base);
    for (int k = 0; k < 4; ++k) {
        ivec2 o = ivec2(k & 1, k >> 1);
        float e = energy * (o.x == 1 ? f.x : 1.0 - f.x) * (o.y == 1 ? f.y : 1.0 - f.y);
        ivec2 t = b + o;
        if (e <= 0.0 || t.x < 0 || t.y < 0 || t.x >= 512 || t.y >= 512) continue;
        uint amount = uint(max(floor(e * 4096.0 + 0.5), 0.0));
        if (amount > 0u) atomicAdd(caustic_accum[channel * 262144u + uint(t.y) * 512u + uint(t.x)], amount);
    }
}

void cs_main() {
    ivec2 x = ivec2(gl_GlobalInvocationID.xy);
    if (x.x >= 512 || x.y >= 512) return;
    float sd = shape_sdf_rot(texel_p(x), U.shape, U.aspect_y);
    if (sd > 0.0) return;
    float h = optical_height(x, sd);
    float tl = neighbour_height(x + ivec2(-1, -1), h), tc = neighbour_height(x + ivec2(0, -1), h),
          tr = neighbour_height(x + ivec2(1, -1), h);
    float ml = neighbour_height(x + ivec2(-1, 0), h), mr = neighbour_height(x + ivec2(1, 0), h);
    float bl = neighbour_height(x + ivec2(-1, 1), h), bc = neighbour_height(x + ivec2(0, 1), h),
          br = neighbour_height(x + ivec2(1, 1), h);
    vec2 g = vec2((tr + 2.0 * mr + br) - (tl + 2.0 * ml + bl), (bl + 2.0 * bc + br) - (tl + 2.0 * tc + tr)) / 8.0;
    vec2 source = vec2(x);
    float spectral = clamp(U.mode_b[125].x, 0.0, 1.0);
    float dispersion = clamp(U.mode_a[127].x * mix(1.0, 1.35, spectral), 0.0, 0.10);
    float photo = clamp(U.fx.w, 0.0, 1.0);
    uint quality = uint(clamp(U.mode_b[125].z, 0.0, 2.0) + 0.5);
    float light_size = clamp(U.mode_a[125].x, 0.0, 1.0);
    uint channels = dispersion > 0.0001 ? 3u : 1u;
    for (uint c = 0u; c < channels; ++c) {
        float delta = channels == 3u ? (float(c) - 1.0) * dispersion : 0.0;
        vec2 P = land(source, g, 1.0, delta);
#if !LAMP_SPREAD
        deposit(1.0, P, c);
#else
        vec2 tangent = normalize(vec2(-g.y, g.x) + vec2(1e-5, 1e-5));
        float spread = light_size * (quality == 2u ? 1.05 : 0.55);
        deposit(0.62, P, c);
        deposit(0.19, P + tangent * spread, c);
        deposit(0.19, P - tangent * spread, c);
#endif
#if PHOTO
        deposit(0.55 * photo, land(source, g, -1.0, delta), c);
#endif
    }
}
