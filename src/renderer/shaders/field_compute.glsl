// Every mode of the block at each texel of the 512 x 512 modal field:
// R displacement, G envelope. Built with the kinds of mode the block holds
// (FIELD_POLAR, FIELD_PLATE, FIELD_WAVES, FIELD_RIPPLES, each 0 or 1): the
// code of the other kinds would cost a CPU renderer every texel all the same.
// FIELD_GROUPS (a plate: substance 0) keeps the energy of the frequency
// groups, which only the plate's envelope reads.
layout(local_size_x = 16, local_size_y = 16) in;
layout(rg32f, binding = 0) writeonly uniform image2D field_out;

void cs_main() {
    uvec2 gid = gl_GlobalInvocationID.xy;
    ivec2 dim = imageSize(field_out);
    if (gid.x >= uint(dim.x) || gid.y >= uint(dim.y)) return;
    vec2 uv = (vec2(gid) + 0.5) / vec2(dim);
    vec2 p = 2.0 * uv - 1.0;
    vec2 q = plate_coords(p);
    float r = length(q);
    // Only the polar modes need the angle.
    float theta = 0.0;
    bool have_theta = false;

    float disp = 0.0;
    float dispq = 0.0;
    // Partials group by frequency (at most eight groups, the last taking the
    // rest). Which group a mode joins depends on the block alone, so the keys
    // and sums are plain variables rather than arrays indexed per texel, which
    // a CPU renderer keeps in memory.
    float k0 = 0.0, k1 = 0.0, k2 = 0.0, k3 = 0.0, k4 = 0.0, k5 = 0.0, k6 = 0.0, k7 = 0.0;
    vec2 s0 = vec2(0.0), s1 = vec2(0.0), s2 = vec2(0.0), s3 = vec2(0.0);
    vec2 s4 = vec2(0.0), s5 = vec2(0.0), s6 = vec2(0.0), s7 = vec2(0.0);
    uint groups = 0u;
    uint count = min(U.num_modes, 128u);
    for (uint i = 0u; i < count; ++i) {
        vec4 a = U.mode_a[i];
        vec4 b = U.mode_b[i];
        float psi;
        if (b.x < 0.5) {
#if FIELD_POLAR
            if (!have_theta) {
                theta = atan(q.y, q.x);
                have_theta = true;
            }
            float rr = a.x * min(r, 1.15);
            uint n = uint(max(a.y, 0.0));
            // The modified Bessel part only where the mode has one (a free edge).
            float free_edge = b.w != 0.0 ? b.w * bessel_in(n, rr) : 0.0;
            psi = (bessel_jn(n, rr) + free_edge) * cos(a.y * theta + b.z);
#else
            psi = 0.0;
#endif
        } else if (b.x < 1.5) {
#if FIELD_PLATE
            float xh = (q.x + 1.0) / 2.0;
            float yh = (q.y + 1.0) / 2.0;
            psi = cos(a.x * PI * xh) * cos(a.y * PI * yh) + b.w * cos(a.y * PI * xh) * cos(a.x * PI * yh);
#else
            psi = 0.0;
#endif
        } else if (b.x < 3.5) {
#if FIELD_WAVES
            psi = cos(a.x * (q.x * cos(a.y) + q.y * sin(a.y)) + b.z) * (0.22 + 0.78 * exp(-1.6 * dot(q, q)));
#else
            psi = 0.0;
#endif
        } else {
#if FIELD_RIPPLES
            float d = length(q - b.zw);
            float envelope = exp(-max(a.y, 0.0) * d) * hstep(1.12, 0.03, d);
            float phi = a.x * d - (a.w * U.time + b.y);
            disp += a.z * cos(phi) * envelope;
            dispq += a.z * sin(phi) * envelope;
#endif
            continue;
        }
        float phi = a.w * U.time + b.y;
        float w = a.z * psi;
        disp += w * cos(phi);
        dispq += w * sin(phi);
#if FIELD_GROUPS
        uint slot = 8u;
        if (groups > 0u && abs(k0 - a.w) < 1e-4) slot = 0u;
        else if (groups > 1u && abs(k1 - a.w) < 1e-4) slot = 1u;
        else if (groups > 2u && abs(k2 - a.w) < 1e-4) slot = 2u;
        else if (groups > 3u && abs(k3 - a.w) < 1e-4) slot = 3u;
        else if (groups > 4u && abs(k4 - a.w) < 1e-4) slot = 4u;
        else if (groups > 5u && abs(k5 - a.w) < 1e-4) slot = 5u;
        else if (groups > 6u && abs(k6 - a.w) < 1e-4) slot = 6u;
        else if (groups > 7u && abs(k7 - a.w) < 1e-4) slot = 7u;
        if (slot == 8u) {
            if (groups < 8u) {
                slot = groups;
                if (slot == 0u) k0 = a.w;
                else if (slot == 1u) k1 = a.w;
                else if (slot == 2u) k2 = a.w;
                else if (slot == 3u) k3 = a.w;
                else if (slot == 4u) k4 = a.w;
                else if (slot == 5u) k5 = a.w;
                else if (slot == 6u) k6 = a.w;
                else k7 = a.w;
                ++groups;
            } else {
                slot = 7u;
            }
        }
        vec2 add = vec2(w * cos(b.y), w * sin(b.y));
        if (slot == 0u) s0 += add;
        else if (slot == 1u) s1 += add;
        else if (slot == 2u) s2 += add;
        else if (slot == 3u) s3 += add;
        else if (slot == 4u) s4 += add;
        else if (slot == 5u) s5 += add;
        else if (slot == 6u) s6 += add;
        else s7 += add;
#endif
    }
    float energy = dot(s0, s0) + dot(s1, s1) + dot(s2, s2) + dot(s3, s3) + dot(s4, s4) + dot(s5, s5) + dot(s6, s6) +
                   dot(s7, s7);
    float e_p = sqrt(energy);
    float e_c = sqrt(disp * disp + dispq * dispq);
#if FIELD_GROUPS
    float e = U.substance == 0u ? mix(e_p, e_c, clamp(U.material, 0.0, 1.0)) : e_c;
#else
    float e = e_c;
#endif

    float sd = shape_sdf_rot(p, U.shape, U.aspect_y);
    if (U.substance == 0u && U.shape != 1u && U.shape != 2u) {
        float t = clamp(-sd / 0.025, 0.0, 1.0);
        float m = t * t * (3.0 - 2.0 * t);
        disp *= m;
        e *= m;
    }
    if (sd > 0.0) {
        disp = 0.0;
        e = 0.0;
    }
    imageStore(field_out, ivec2(gid), vec4(disp, e, 0.0, 0.0));
}
