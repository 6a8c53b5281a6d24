// One damped leapfrog step of the liquid surface on the 512 grid. Built for
// one case of the block, since a CPU renderer runs every branch at every
// texel: JAMMING (sh_res2 above 0.02), 0 or 1.
layout(local_size_x = 16, local_size_y = 16) in;
layout(rg32f, binding = 1) readonly uniform image2D tex_past;
layout(rg32f, binding = 2) readonly uniform image2D tex_current;
layout(rg32f, binding = 0) writeonly uniform image2D tex_next;
// The frame's drive, the vessel's code and the way from the exciter, from "Liquid drive".
layout(rgba32f, binding = 3) readonly uniform image2D drive_tex;

float neighbour(ivec2 x, uint bits, uint bit, float c) { return (bits & bit) != 0u ? imageLoad(tex_current, x).r : c; }

void cs_main() {
    ivec2 x = ivec2(gl_GlobalInvocationID.xy);
    if (x.x >= 512 || x.y >= 512) return;
    vec4 given = imageLoad(drive_tex, x);
    float code = given.y;
    if (code < 0.0) {
        imageStore(tex_next, x, vec4(0.0));
        return;
    }
    vec2 cur = imageLoad(tex_current, x).rg;
    float c = cur.r, j = cur.g;
    bool edge = code >= 2.0;
    float wall = edge ? 1.0 : code;
    uint bits = edge ? uint(code) - 2u : 15u;
    float b = imageLoad(tex_past, x).r;
    float left = neighbour(x - ivec2(1, 0), bits, 1u, c), right = neighbour(x + ivec2(1, 0), bits, 2u, c);
    float up = neighbour(x - ivec2(0, 1), bits, 4u, c), down = neighbour(x + ivec2(0, 1), bits, 8u, c);
    float L = left + right + up + down - 4.0 * c;

    float vessel_fidelity = clamp(U.mode_a[126].x, 0.0, 1.0);
    float boundary_loss = clamp(U.mode_a[126].y, 0.0, 1.0);
    float nonlinearity = clamp(U.mode_a[126].z, 0.0, 1.0);
    float streaming = clamp(U.mode_a[126].w, 0.0, 1.0);
    float topology = clamp(U.mode_b[126].z, 0.0, 1.0);

    float jn = 0.0, stiffness = 1.0, local_damping = U.damping;
#if JAMMING
    if (U.sh_res2 > 0.02) {
        float k = clamp(U.sh_res2, 0.0, 1.0);
        float strain = 18.0 * abs(c - b) + 5.5 * length(vec2(right - left, down - up));
        float f = clamp(U.excitation, 0.0, 1.0);
        float stress = strain * f;
        float engage = mix(1.18, 0.58, k) + 1.35 * U.damping;
        float release = mix(0.42, 0.16, k) + 0.48 * U.damping;
        float target = j;
        if (f < 0.20) target = 0.0;
        else if (stress > engage) target = 1.0;
        else if (stress < release) target = 0.0;
        float rate = target > j ? mix(0.065, 0.13, k) : mix(0.040, 0.018, k);
        jn = clamp(mix(j, target, rate), 0.0, 1.0);
        stiffness = 1.0 + (0.18 + 0.32 * k) * jn;
        local_damping = clamp(U.damping + (1.0 - U.damping) * (0.24 + 0.24 * k) * jn, 0.0, 0.94);
    }
#endif
    local_damping = clamp(local_damping + wall * boundary_loss * 0.16, 0.0, 0.94);
    float next = 2.0 * c - b + U.wave_speed2 * stiffness * L - local_damping * (c - b);

    float drive = given.x;

    next += drive * U.drive_gain * (1.0 + 2.0 * clamp(c, -0.5, 0.5));
    next += (drive - c) * 0.05 * U.excitation * (1.0 - local_damping);
    vec2 grad = vec2(right - left, down - up) / 2.0;
    float flow = dot(grad, vec2(right + left - 2.0 * c, down + up - 2.0 * c));
    next += nonlinearity * 0.024 * tanh(18.0 * flow);
    vec2 direction = given.zw;
    next -= streaming * U.excitation * 0.012 * dot(grad, direction);
    next += vessel_fidelity * wall * 0.018 * (c - (left + right + up + down) / 4.0);
    float gate = smoothstep(0.045, 0.20, length(grad)) * smoothstep(0.010, 0.090, abs(c - b)) * topology;
    uint epoch = U.frame / 6u;
    float e = hash_u32((uint(x.x) * 73856093u) ^ (uint(x.y) * 19349663u) ^ (epoch * 83492791u)) - 0.5;
    next += gate * e * 0.022;
    next += 0.10 * L;
    next = 1.1 * tanh(next / 1.1);
    imageStore(tex_next, x, vec4(next, jn, 0.0, 0.0));
}
