// One explicit Euler step of the Swift-Hohenberg pattern on the 256 grid.
layout(local_size_x = 16, local_size_y = 16) in;
layout(r32f, binding = 1) readonly uniform image2D sh_in;
layout(r32f, binding = 0) writeonly uniform image2D sh_out;
layout(rg32f, binding = 2) readonly uniform image2D vessel_tex;  // mask and growth rate, from "SH vessel"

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

    vec2 vessel = imageLoad(vessel_tex, cell).rg;
    float mask = vessel.x, eps = vessel.y;
    float multi_ring = clamp(U.mode_b[126].x, 0.0, 1.0);

    float gate = max(1.0 - smoothstep(0.0015, 0.0080, U.drive_gain), smoothstep(0.18, 1.25, abs(U.rot_delta_sin)));
    float noise = (hash_u32(gid.x ^ (gid.y * 977u) ^ (U.frame * 104729u) ^ floatBitsToUint(u)) - 0.5) * U.sh_noise *
                  3.46 * gate;
    float lin = eps * u - hh - multi_ring * 0.16 * hh2;
    float nonlin = U.sh_g2 * u * u - (1.0 - U.sh_q) * u * u * u + U.sh_q * div / k4;
    float next = clamp(u + U.sh_dt * (lin + nonlin) + noise, -2.0, 2.0) * mask;
    imageStore(sh_out, cell, vec4(next, 0.0, 0.0, 0.0));
}
