// Every mode of the block at each texel of the 512 x 512 modal field:
// R displacement, G envelope.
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
    float theta = atan(q.y, q.x);

    float disp = 0.0;
    float dispq = 0.0;
    float keys[8];
    vec2 sums[8];
    uint groups = 0u;
    for (uint g = 0u; g < 8u; ++g) {
        keys[g] = 0.0;
        sums[g] = vec2(0.0);
    }
    uint count = min(U.num_modes, 128u);
    for (uint i = 0u; i < count; ++i) {
        vec4 a = U.mode_a[i];
        vec4 b = U.mode_b[i];
        float psi;
        if (b.x < 0.5) {
            float rr = a.x * min(r, 1.15);
            uint n = uint(max(a.y, 0.0));
            psi = (bessel_jn(n, rr) + b.w * bessel_in(n, rr)) * cos(a.y * theta + b.z);
        } else if (b.x < 1.5) {
            float xh = (q.x + 1.0) / 2.0;
            float yh = (q.y + 1.0) / 2.0;
            psi = cos(a.x * PI * xh) * cos(a.y * PI * yh) + b.w * cos(a.y * PI * xh) * cos(a.x * PI * yh);
        } else if (b.x < 3.5) {
            psi = cos(a.x * (q.x * cos(a.y) + q.y * sin(a.y)) + b.z) * (0.22 + 0.78 * exp(-1.6 * dot(q, q)));
        } else {
            float d = length(q - b.zw);
            float envelope = exp(-max(a.y, 0.0) * d) * hstep(1.12, 0.03, d);
            float phi = a.x * d - (a.w * U.time + b.y);
            disp += a.z * cos(phi) * envelope;
            dispq += a.z * sin(phi) * envelope;
            continue;
        }
        float phi = a.w * U.time + b.y;
        float w = a.z * psi;
        disp += w * cos(phi);
        dispq += w * sin(phi);
        uint slot = 8u;
        for (uint g = 0u; g < groups; ++g) {
            if (abs(keys[g] - a.w) < 1e-4) {
                slot = g;
                break;
            }
        }
        if (slot == 8u) {
            if (groups < 8u) {
                slot = groups;
                keys[slot] = a.w;
                ++groups;
            } else {
                slot = 7u;
            }
        }
        sums[slot] += vec2(w * cos(b.y), w * sin(b.y));
    }
    float energy = 0.0;
    for (uint g = 0u; g < 8u; ++g) energy += dot(sums[g], sums[g]);
    float e_p = sqrt(energy);
    float e_c = sqrt(disp * disp + dispq * dispq);
    float e = U.substance == 0u ? mix(e_p, e_c, clamp(U.material, 0.0, 1.0)) : e_c;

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
