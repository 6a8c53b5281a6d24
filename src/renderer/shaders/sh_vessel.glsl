// What the Swift-Hohenberg pattern's steps take from the vessel at each cell
// of the 256 grid: its mask and the local growth rate. They hold for every
// step of the frame, so they are worked out once for them.
layout(local_size_x = 16, local_size_y = 16) in;
layout(rg32f, binding = 0) writeonly uniform image2D vessel_out;

void cs_main() {
    uvec2 gid = gl_GlobalInvocationID.xy;
    if (gid.x >= 256u || gid.y >= 256u) return;
    float r_sh = clamp(U.sh_arg * 8.0 / (2.0 * PI), 28.0, 120.0);
    vec2 z = (vec2(gid) + 0.5 - 128.0) / r_sh;
    float sd = shape_sdf(0.95 * z, U.shape, U.aspect_y);
    float mask = 1.0 - smoothstep(0.0, 0.10, sd);
    vec2 q = vec2(z.x, z.y / U.aspect_y);

    float boundary_loss = clamp(U.mode_a[126].y, 0.0, 1.0);
    vec2 dq = q - vec2(U.excite_x, U.excite_y);
    float bell = exp(-dot(dq, dq) / (2.0 * U.excite_sigma * U.excite_sigma));
    float eps_focused = mix(-0.3, clamp(U.sh_eps, -0.8, 0.85) + 0.45, bell);
    float eps = clamp(mix(U.sh_eps, eps_focused, U.excite_focus) - boundary_loss * smoothstep(-0.16, 0.02, sd) * 0.24,
                      -0.8, 0.85);
    imageStore(vessel_out, ivec2(gid), vec4(mask, eps, 0.0, 0.0));
}
