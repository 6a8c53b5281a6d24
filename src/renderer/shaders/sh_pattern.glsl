// One explicit Euler step of the Swift-Hohenberg pattern on the 256 grid.
layout(local_size_x = 16, local_size_y = 16) in;
layout(r32f, binding = 1) readonly uniform image2D sh_in;
layout(r32f, binding = 0) writeonly uniform image2D sh_out;

float at_cell(ivec2 cell, int dx, int dy) { return imageLoad(sh_in, clamp(cell + ivec2(dx, dy), ivec2(0), ivec2(255))).r; }
#define at(dx, dy) at_cell(cell, dx, dy)
float flux(float g, float t) { return g * (g * g + t * t); }

void cs_main() {
    uvec2 gid = gl_GlobalInvocationID.xy;
    if (gid.x >= 256u || gid.y >= 256u) return;
    ivec2 cell = ivec2(gid);
    float u = at(0, 0);
    float ue = at(1, 0), uw = at(-1, 0), us = at(0, 1), un = at(0, -1);
    float uee = at(2, 0), uww = at(-2, 0), uss = at(0, 2), unn = at(0, -2);
    float use_ = at(1, 1), une = at(1, -1), usw = at(-1, 1), unw = at(-1, -1);

    const float k2 = 0.61685027;
    const float k4 = 0.38050425;
    float lc = ue + uw + us + un - 4.0 * u;
    float le = uee + u + use_ + une - 4.0 * ue;
    float lw = u + uww + usw + unw - 4.0 * uw;
    float ls = use_ + usw + uss + u - 4.0 * us;
    float ln = une + unw + u + unn - 4.0 * un;
    float hc = u + lc / k2;
    float he = ue + le / k2, hw = uw + lw / k2, hs = us + ls / k2, hn = un + ln / k2;
    float hh = hc + (he + hw + hs + hn - 4.0 * hc) / k2;
    float bih = le + lw + ls + ln - 4.0 * lc;
    const float k2b = 1.48 * k2;
    float hh2 = u + 2.0 * lc / k2b + bih / (k2b * k2b);

    float fe = flux(ue - u, (us + use_ - un - une) / 4.0);
    float fw = flux(u - uw, (us + usw - un - unw) / 4.0);
    float fs = flux(us - u, (ue + use_ - uw - usw) / 4.0);
    float fn = flux(u - un, (ue + une - uw - unw) / 4.0);
    float div = (fe - fw) + (fs - fn);

    float r_sh = clamp(U.sh_arg * 8.0 / (2.0 * PI), 28.0, 120.0);
    vec2 z = (vec2(gid) + 0.5 - 128.0) / r_sh;
    float sd = shape_sdf(0.95 * z, U.shape, U.aspect_y);
    float mask = 1.0 - smoothstep(0.0, 0.10, sd);
    vec2 q = vec2(z.x, z.y / U.aspect_y);

    float boundary_loss = clamp(U.mode_a[126].y, 0.0, 1.0);
    float multi_ring = clamp(U.mode_b[126].x, 0.0, 1.0);
    vec2 dq = q - vec2(U.excite_x, U.excite_y);
    float bell = exp(-dot(dq, dq) / (2.0 * U.excite_sigma * U.excite_sigma));
    float eps_focused = mix(-0.3, clamp(U.sh_eps, -0.8, 0.85) + 0.45, bell);
    float eps = clamp(mix(U.sh_eps, eps_focused, U.excite_focus) - boundary_loss * smoothstep(-0.16, 0.02, sd) * 0.24,
                      -0.8, 0.85);

    float gate = max(1.0 - smoothstep(0.0015, 0.0080, U.drive_gain), smoothstep(0.18, 1.25, abs(U.rot_delta_sin)));
    float noise = (hash_u32(gid.x ^ (gid.y * 977u) ^ (U.frame * 104729u) ^ floatBitsToUint(u)) - 0.5) * U.sh_noise *
                  3.46 * gate;
    float lin = eps * u - hh - multi_ring * 0.16 * hh2;
    float nonlin = U.sh_g2 * u * u - (1.0 - U.sh_q) * u * u * u + U.sh_q * div / k4;
    float next = clamp(u + U.sh_dt * (lin + nonlin) + noise, -2.0, 2.0) * mask;
    imageStore(sh_out, cell, vec4(next, 0.0, 0.0, 0.0));
}
