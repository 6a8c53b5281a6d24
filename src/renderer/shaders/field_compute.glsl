// Every mode of the block at each texel of the 512 x 512 modal field:
// R displacement, G envelope. Built with the kinds of mode the block holds
// (FIELD_POLAR, FIELD_PLATE, FIELD_WAVES, FIELD_RIPPLES, each 0 or 1): the
// code of the other kinds would cost a CPU renderer every texel all the same.
// FIELD_FREE_EDGE (a polar mode with a modified Bessel part) and
// FIELD_PLATE_PAIRS (a plate mode paired with its transpose) likewise.
// FIELD_GROUPS (a plate: substance 0) keeps the energy of the frequency
// groups, which only the plate's envelope reads.
//
// The modes are read from the frame's table (renderer/field_modes.h): what
// depends on the mode alone, its phase terms and its group, is worked out
// there once, and the modes come group by group, so a group's sum is squared
// where its last mode is added; the modes of one shape come as a run, whose
// shape is worked out once.
layout(local_size_x = 16, local_size_y = 16) in;
layout(rg32f, binding = 0) writeonly uniform image2D field_out;

layout(std140, binding = 2) uniform FieldModeBlock {
    uvec4 counts;  // x: modes before the ripples, y: all modes
    vec4 a[128];
    vec4 b[128];  // b.y of a mode before the ripples: 1 on its group's last
    vec4 phase[128];
} M;

void cs_main() {
    uvec2 gid = gl_GlobalInvocationID.xy;
    ivec2 dim = imageSize(field_out);
    if (gid.x >= uint(dim.x) || gid.y >= uint(dim.y)) return;
    vec2 uv = (vec2(gid) + 0.5) / vec2(dim);
    vec2 p = 2.0 * uv - 1.0;
    // Outside the shape the field is zero: no mode is summed there.
    float sd = shape_sdf_rot(p, U.shape, U.aspect_y);
    if (sd > 0.0) {
        imageStore(field_out, ivec2(gid), vec4(0.0));
        return;
    }
    vec2 q = plate_coords(p);
    float r = length(q);
#if FIELD_POLAR
    float theta = atan(q.y, q.x);
#endif
#if FIELD_PLATE
    float xh = (q.x + 1.0) / 2.0;
    float yh = (q.y + 1.0) / 2.0;
#endif

    float disp = 0.0;
    float dispq = 0.0;
    float energy = 0.0;
    vec2 group_sum = vec2(0.0);
    uint plain = M.counts.x;
    for (uint i = 0u; i < plain;) {
        // A run of modes of one shape (renderer/field_modes.h): the shape
        // once, for a polar mode its radial part, for a plate mode its
        // factors along the first number.
        vec4 a = M.a[i];
        vec4 b = M.b[i];
        uint run = max(uint(a.w), 1u);
        float shape_part;
#if FIELD_PLATE
        float plate_x = 0.0, plate_y = 0.0;
#endif
        if (b.x < 0.5) {
#if FIELD_POLAR
            float rr = a.x * min(r, 1.15);
            uint n = uint(max(a.y, 0.0));
#if FIELD_FREE_EDGE
            // The modified Bessel part only where the mode has one (a free edge).
            float free_edge = b.w != 0.0 ? b.w * bessel_in(n, rr) : 0.0;
#else
            float free_edge = 0.0;
#endif
            shape_part = bessel_jn(n, rr) + free_edge;
#else
            shape_part = 0.0;
#endif
        } else if (b.x < 1.5) {
#if FIELD_PLATE
            // The factors along the run's first number; each mode has its second.
            plate_x = cos(a.x * PI * xh);
            plate_y = cos(a.x * PI * yh);
#endif
            shape_part = 0.0;
        } else {
#if FIELD_WAVES
            shape_part = cos(a.x * (q.x * cos(a.y) + q.y * sin(a.y)) + b.z) * (0.22 + 0.78 * exp(-1.6 * dot(q, q)));
#else
            shape_part = 0.0;
#endif
        }
        for (uint k = i; k < i + run; ++k) {
            vec4 ak = M.a[k];
            vec4 bk = M.b[k];
            float psi = shape_part;
#if FIELD_POLAR
            if (b.x < 0.5) psi *= cos(ak.y * theta + bk.z);
#endif
#if FIELD_PLATE
            if (b.x >= 0.5 && b.x < 1.5) {
                psi = plate_x * cos(ak.y * PI * yh);
#if FIELD_PLATE_PAIRS
                psi += bk.w * cos(ak.y * PI * xh) * plate_y;
#endif
            }
#endif
            vec4 phase = M.phase[k];
            float w = ak.z * psi;
            disp += w * phase.x;
            dispq += w * phase.y;
#if FIELD_GROUPS
            group_sum += w * phase.zw;
            if (bk.y > 0.5) {
                energy += dot(group_sum, group_sum);
                group_sum = vec2(0.0);
            }
#endif
        }
        i += run;
    }
#if FIELD_RIPPLES
    for (uint i = plain; i < M.counts.y; ++i) {
        vec4 a = M.a[i];
        vec4 b = M.b[i];
        float d = length(q - b.zw);
        float envelope = exp(-max(a.y, 0.0) * d) * hstep(1.12, 0.03, d);
        float phi = a.x * d - (a.w * U.time + b.y);
        disp += a.z * cos(phi) * envelope;
        dispq += a.z * sin(phi) * envelope;
    }
#endif
    float e_p = sqrt(energy);
    float e_c = sqrt(disp * disp + dispq * dispq);
#if FIELD_GROUPS
    float e = U.substance == 0u ? mix(e_p, e_c, clamp(U.material, 0.0, 1.0)) : e_c;
#else
    float e = e_c;
#endif

    if (U.substance == 0u && U.shape != 1u && U.shape != 2u) {
        float t = clamp(-sd / 0.025, 0.0, 1.0);
        float m = t * t * (3.0 - 2.0 * t);
        disp *= m;
        e *= m;
    }
    imageStore(field_out, ivec2(gid), vec4(disp, e, 0.0, 0.0));
}
