// Shared by both liquid shading variants: height reconstruction, value noise
// and the inputs of one output texel.
layout(local_size_x = 16, local_size_y = 16) in;
layout(rg32f, binding = 1) readonly uniform image2D tex_current;
layout(rgba8, binding = 0) writeonly uniform image2D output_tex;

float height_texel(ivec2 x) { return imageLoad(tex_current, clamp(x, ivec2(0), ivec2(511))).r; }

vec4 catmull_weights(float f) {
    float f2 = f * f, f3 = f2 * f;
    return 0.5 * vec4(-f3 + 2.0 * f2 - f, 3.0 * f3 - 5.0 * f2 + 2.0, -3.0 * f3 + 4.0 * f2 + f, f3 - f2);
}

float height_catmull(vec2 s) {
    vec2 base = floor(s);
    vec2 f = s - base;
    vec4 wx = catmull_weights(f.x), wy = catmull_weights(f.y);
    ivec2 b = ivec2(base);
    float sum = 0.0;
    for (int j = 0; j < 4; ++j) {
        float row = 0.0;
        for (int i = 0; i < 4; ++i) row += wx[i] * height_texel(b + ivec2(i - 1, j - 1));
        sum += wy[j] * row;
    }
    return sum;
}

float lattice(vec2 z) { return fract(sin(dot(z, vec2(127.1, 311.7))) * 43758.5453); }
float vnoise(vec2 q) {
    vec2 i = floor(q);
    vec2 f = fract(q);
    vec2 u = smoothstep(vec2(0.0), vec2(1.0), f);
    return mix(mix(lattice(i), lattice(i + vec2(1.0, 0.0)), u.x), mix(lattice(i + vec2(0.0, 1.0)), lattice(i + vec2(1.0, 1.0)), u.x), u.y);
}
float vn2(vec2 q) { return 0.65 * vnoise(q) + 0.35 * vnoise(2.13 * q + vec2(17.7, 9.3)); }

float liquid_ior() { return U.sh_res0 <= 1.001 ? 1.333 : U.sh_res0; }
