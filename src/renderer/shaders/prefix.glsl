// Shared by every plate and liquid shader: the field block and a small
// library of shapes, the bench, the lamp halo, Bessel functions and hashes.
const float PI = 3.14159265;

struct FieldUniforms {
    uint shape;
    uint num_modes;
    uint substance;
    uint frame;
    float time;
    float aspect_y;
    float excitation;
    float grain_jitter;
    float wave_speed2;
    float damping;
    float drive_gain;
    float material;
    float rot_cos;
    float rot_sin;
    float rot_fit;
    float bench_pulse;
    float rot_delta_cos;
    float rot_delta_sin;
    float sh_breath;
    float micro_detail;
    float excite_x;
    float excite_y;
    float excite_focus;
    float excite_sigma;
    float sh_eps;
    float sh_q;
    float sh_g2;
    float sh_arg;
    float sh_noise;
    float sh_dt;
    float sh_omega;
    float sh_amp;
    float sh_flags;
    float sh_res0;
    float sh_res1;
    float sh_res2;
    vec4 sand_tint;
    vec4 fluid_tint;
    vec4 fx;
    vec4 light_tint;
    vec4 mode_a[128];
    vec4 mode_b[128];
};

// Every user of the prefix reads the block as `U` at uniform binding 0.
layout(std140, binding = 0) uniform FieldBlock { FieldUniforms U; };

// Hermite step valid for either edge order: 0 at a, 1 at b.
float hstep(float a, float b, float x) {
    float t = clamp((x - a) / (b - a), 0.0, 1.0);
    return t * t * (3.0 - 2.0 * t);
}

// A CPU renderer runs every branch of a shader for every texel, so a pass is
// built for the block's one shape when it can be: SHAPE is then `shape`, or
// 4 for any shape above 3, and the other shapes fold away. Without SHAPE
// every shape stays, chosen at run time.
#ifdef SHAPE
#define SHAPE_IS(n) (SHAPE == n)
#else
#define SHAPE_IS(n) (shape == uint(n))
#endif

float shape_sdf(vec2 p, uint shape, float aspect_y) {
    if (SHAPE_IS(0)) return length(p) - 0.95;
    if (SHAPE_IS(1) || SHAPE_IS(2)) {
        vec2 half_extent = SHAPE_IS(1) ? vec2(0.95, 0.95) : vec2(0.95, 0.95 * aspect_y);
        vec2 d = abs(p) - half_extent;
        return length(max(d, vec2(0.0))) + min(max(d.x, d.y), 0.0);
    }
    if (SHAPE_IS(3)) {
        const vec3 k = vec3(-0.866025404, 0.5, 0.577350269);
        const float r = 0.8227;
        vec2 a = abs(p);
        a -= 2.0 * min(dot(k.xy, a), 0.0) * k.xy;
        a -= vec2(clamp(a.x, -k.z * r, k.z * r), r);
        return length(a) * sign(a.y);
    }
    const float r = 0.8227;
    const float kk = 1.7320508;
    vec2 t = vec2(abs(p.x) - r, -p.y + r / kk);
    if (t.x + kk * t.y > 0.0) t = vec2(t.x - kk * t.y, -kk * t.x - t.y) / 2.0;
    t.x -= clamp(t.x, -2.0 * r, 0.0);
    return -length(t) * sign(t.y);
}

vec2 bench_coords(vec2 p) {
    return vec2(p.x * U.rot_cos + p.y * U.rot_sin, -p.x * U.rot_sin + p.y * U.rot_cos) / U.rot_fit;
}

float shape_sdf_rot(vec2 p, uint shape, float aspect_y) {
    return shape_sdf(bench_coords(p), shape, aspect_y) * U.rot_fit;
}

vec2 plate_coords(vec2 p) {
    return bench_coords(p) / vec2(0.95, 0.95 * U.aspect_y);
}

float hash_u32(uint seed) {
    uint s = seed ^ 2747636419u;
    s *= 2654435769u;
    s ^= s >> 16;
    s *= 2654435769u;
    s ^= s >> 16;
    s *= 2654435769u;
    return float(s) / 4294967295.0;
}

float noise512(uvec2 gid, uvec2 dim, uint ka, uint kb, uint kc) {
    float scale = float(dim.x) / 512.0;
    if (scale <= 1.0) return hash_u32(gid.x * ka + gid.y * kb + kc);
    vec2 g = (vec2(gid) + 0.5) / scale - 0.5;
    vec2 cell = floor(g);
    uvec2 i = uvec2(ivec2(cell));  // -1 at the border wraps, as intended
    vec2 f = g - cell;
    vec2 u = f * f * (3.0 - 2.0 * f);
    float h00 = hash_u32(i.x * ka + i.y * kb + kc);
    float h10 = hash_u32((i.x + 1u) * ka + i.y * kb + kc);
    float h01 = hash_u32(i.x * ka + (i.y + 1u) * kb + kc);
    float h11 = hash_u32((i.x + 1u) * ka + (i.y + 1u) * kb + kc);
    return mix(mix(h00, h10, u.x), mix(h01, h11, u.x), u.y);
}

vec4 bench_glow(float sd, vec2 p, uvec2 gid, uvec2 dim) {
    float fall = exp(-3.4 * sd);
    float dust = (noise512(gid, dim, 7919u, 104729u, 17u) - 0.5) * 0.18;
    float w = 1.0 - smoothstep(0.02, 0.55, sd);
    float e = 1.0 - smoothstep(0.93, 0.995, max(abs(p.x), abs(p.y)));
    float pulse = mix(1.0, 0.72 + 0.65 * clamp(U.excitation, 0.0, 1.4), U.bench_pulse);
    float a = clamp(fall * (0.50 + dust) * pulse, 0.0, 1.0) * w * e;
    return vec4(vec3(0.47, 0.375, 0.20) * a * 0.72, a * 0.55);
}

float bessel_j0(float x) {
    float ax = abs(x);
    if (ax < 3.0) {
        float y = (x * x) / 9.0;
        return 1.0 + y * (-2.2499997 + y * (1.2656208 + y * (-0.3163866 + y * (0.0444479 + y * (-0.0039444 + y * 0.0002100)))));
    }
    float z = 3.0 / ax;
    float f = 0.79788456 + z * (-0.00000077 + z * (-0.00552740 + z * (-0.00009512 + z * (0.00137237 + z * (-0.00072805 + z * 0.00014476)))));
    float th = ax - 0.78539816 + z * (-0.04166397 + z * (-0.00003954 + z * (0.00262573 + z * (-0.00054125 + z * (-0.00029333 + z * 0.00013558)))));
    return f * cos(th) / sqrt(ax);
}

float bessel_j1(float x) {
    float ax = abs(x);
    if (ax < 3.0) {
        float y = (x * x) / 9.0;
        return x * (0.5 + y * (-0.56249985 + y * (0.21093573 + y * (-0.03954289 + y * (0.00443319 + y * (-0.00031761 + y * 0.00001109))))));
    }
    float z = 3.0 / ax;
    float f = 0.79788456 + z * (0.00000156 + z * (0.01659667 + z * (0.00017105 + z * (-0.00249511 + z * (0.00113653 + z * -0.00020033)))));
    float th = ax - 2.35619449 + z * (0.12499612 + z * (0.00005650 + z * (-0.00637879 + z * (0.00074348 + z * (0.00079824 + z * -0.00029166)))));
    return sign(x) * f * cos(th) / sqrt(ax);
}

float bessel_jn(uint n, float x) {
    if (n == 0u) return bessel_j0(x);
    if (n == 1u) return bessel_j1(x);
    float fn = float(n);
    if (x < 0.35 * fn) return 0.0;
    float jm = bessel_j0(x);
    float j = bessel_j1(x);
    for (uint i = 1u; i < n; ++i) {
        float next = (2.0 * float(i) / x) * j - jm;
        jm = j;
        j = next;
    }
    return j * smoothstep(0.35 * fn, 0.8 * fn, x);
}

float bessel_in(uint n, float x) {
    float h = abs(x) / 2.0;
    float term = 1.0;
    for (uint i = 1u; i <= n; ++i) term *= h / float(i);
    float sum = term;
    for (uint k = 0u; k < 32u; ++k) {
        term *= h * h / (float(k + 1u) * float(k + 1u + n));
        sum += term;
    }
    return sum;
}
