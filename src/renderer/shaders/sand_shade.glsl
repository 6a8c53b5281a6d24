// The density as lit relief on a machined metal plate, with the lamp halo
// outside the plate; alpha is the plate mask. ABOVE_512 (1 for outputs above
// 512) builds in the finer relief and soft glints only those sizes use.
layout(local_size_x = 16, local_size_y = 16) in;
layout(std430, binding = 0) readonly buffer Density { uint density[]; };
layout(rgba8, binding = 0) writeonly uniform image2D output_tex;

float count_at(ivec2 x, ivec2 dim) {
    ivec2 c = clamp(x, ivec2(0), dim - 1);
    return float(density[uint(c.y) * uint(dim.x) + uint(c.x)]) / COUNT_ONE;
}
float height_at(ivec2 x, ivec2 dim) { return log(1.0 + count_at(x, dim)) * 0.55; }

void cs_main() {
    uvec2 gid = gl_GlobalInvocationID.xy;
    ivec2 dim = imageSize(output_tex);
    if (gid.x >= uint(dim.x) || gid.y >= uint(dim.y)) return;
    uint D = uint(dim.x);
    vec2 p = 2.0 * ((vec2(gid) + 0.5) / vec2(dim)) - 1.0;
    float sd = shape_sdf_rot(p, U.shape, U.aspect_y);
    float mask = hstep(0.014, 0.002, sd);
    if (mask <= 0.0) {
        imageStore(output_tex, ivec2(gid), bench_glow(sd, p, gid, uvec2(dim)));
        return;
    }
    float r = length(p);
    float angle = atan(p.y, p.x);
    float ring_noise = (hash_u32(uint(r * 420.0) * 7919u + 13u) - 0.5) * 0.05;
    float sheen = 0.05 * pow(abs(cos(angle - 0.85)), 6.0) * (1.0 - 0.45 * r);
    float radial = 1.0 - 0.35 * dot(p, p);
    float grain = (noise512(gid, uvec2(dim), 1973u, 9277u, 0u) - 0.5) * 0.012;
    vec3 colour = (vec3(0.052, 0.056, 0.066) * (radial + ring_noise + sheen) + grain) * U.fx.z;

    colour *= 1.0 - 0.22 * hstep(0.010, 0.003, abs(sd + 0.06));
    vec2 hub_pos = plate_coords(p) - U.excite_focus * vec2(U.excite_x, U.excite_y);
    float hr = length(hub_pos);
    float hub = hstep(0.055, 0.047, hr);
    colour = mix(colour, vec3(0.034, 0.036, 0.043) * U.fx.z, 0.8 * hub);
    float ring = hstep(0.005, 0.0, abs(hr - 0.053)) * 0.06;
    colour += vec3(0.9, 1.0, 1.05) * ring;
    float rim = hstep(0.014, 0.0, abs(sd)) * 0.16;
    colour += vec3(0.9, 1.0, 1.1) * rim;

    uint at = gid.y * D + gid.x;
    float count = float(density[at]) / COUNT_ONE;
    if (count > 0.0 && sd <= 0.002) {
        float coverage = 1.0 - exp(-0.30 * count);
        int scale = max(int(D / 512u), 1);
        ivec2 x = ivec2(gid);
        float hx = height_at(x + ivec2(scale, 0), dim) - height_at(x - ivec2(scale, 0), dim);
        float hy = height_at(x + ivec2(0, scale), dim) - height_at(x - ivec2(0, scale), dim);
#if ABOVE_512
        if (D > 512u) {
            hx += G.relief_fine * (height_at(x + ivec2(1, 0), dim) - height_at(x - ivec2(1, 0), dim));
            hy += G.relief_fine * (height_at(x + ivec2(0, 1), dim) - height_at(x - ivec2(0, 1), dim));
        }
#endif
        vec3 n = normalize(vec3(-2.6 * hx, -2.6 * hy, 1.0));
        vec3 light = normalize(vec3(U.sand_tint.w, U.fluid_tint.w, 0.72));
        float diffuse = clamp(dot(n, light), 0.0, 1.0);
        vec3 sand = U.sand_tint.rgb * (0.42 + 0.58 * diffuse);
        float mean_speed = float(density[D * D + at]) / SPEED_ONE / max(count, 1.0);
        sand *= 1.0 - 0.30 * smoothstep(0.004, 0.02, mean_speed);
        uvec2 b = gid / uint(scale);
        float exists = hash_u32(b.x * 26699u + b.y * 30011u) >= 0.9965 ? 1.0 : 0.0;
        float spot = 1.0;
#if ABOVE_512
        if (scale > 1) {
            vec2 centre = (vec2(b) + 0.5) * float(scale);
            float dist = length(vec2(gid) + 0.5 - centre) / float(scale);
            spot = 1.0 - smoothstep(0.4 * G.glint_size, G.glint_size, dist);
        }
#endif
        sand += 0.8 * exists * coverage * spot;
        colour = mix(colour, sand, coverage);
    }
    colour *= 1.0 - 0.32 * smoothstep(0.55, 1.55, length(p));
    colour *= U.fx.y;
    imageStore(output_tex, ivec2(gid), vec4(colour, mask));
}
