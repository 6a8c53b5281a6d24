// The "legacy" liquid look: caustic filaments from the surface curvature.
vec3 environment(vec3 r) {
    vec3 key = normalize(vec3(U.sand_tint.w, U.fluid_tint.w, 0.72));
    vec3 k2 = normalize(vec3(0.30, 0.42, 0.855));
    vec3 fill = normalize(vec3(0.7, 0.3, 0.65));
    vec3 c = U.light_tint.rgb;
    float g = U.light_tint.w;
    float rk = max(dot(r, key), 0.0);
    return vec3(0.03, 0.035, 0.045) + c * pow(rk, 48.0) * 3.2 * g + c * pow(rk, 6.0) * 0.35 * g +
           c * pow(max(dot(r, k2), 0.0), 90.0) * 2.2 * g + vec3(0.5, 0.62, 0.78) * pow(max(dot(r, fill), 0.0), 5.0) * 0.25;
}

void cs_main() {
    uvec2 gid = gl_GlobalInvocationID.xy;
    ivec2 dim = imageSize(output_tex);
    if (gid.x >= uint(dim.x) || gid.y >= uint(dim.y)) return;
    vec2 uv = (vec2(gid) + 0.5) / vec2(dim);
    vec2 p = 2.0 * uv - 1.0;
    float sd = shape_sdf_rot(p, U.shape, U.aspect_y);
    float vessel = hstep(0.052, 0.042, sd);
    if (vessel <= 0.0) {
        imageStore(output_tex, ivec2(gid), bench_glow(sd, p, gid, uvec2(dim)));
        return;
    }
    float vignette = 1.0 - 0.32 * smoothstep(0.55, 1.55, length(p));
    vec3 background = (vec3(0.016, 0.017, 0.021) + vec3(0.10, 0.105, 0.115) * hstep(0.05, 0.0, sd) * U.fx.z) * vignette;
    float a = hstep(0.004, -0.004, sd);
    if (a <= 0.0) {
        imageStore(output_tex, ivec2(gid), vec4(background * U.fx.y, vessel));
        return;
    }
    vec2 s = uv * 512.0 - 0.5;
    float h = height_catmull(s);
    float left = height_catmull(s - vec2(1.0, 0.0)), right = height_catmull(s + vec2(1.0, 0.0));
    float up = height_catmull(s - vec2(0.0, 1.0)), down = height_catmull(s + vec2(0.0, 1.0));
    float dx = (right - left) / 2.0, dy = (down - up) / 2.0;
    float L = left + right + up + down - 4.0 * h;
#if MICRO_DETAIL
    if (U.micro_detail > 0.001) {
        float motion = clamp(140.0 * length(vec2(dx, dy)) + 260.0 * abs(L), 0.0, 1.0);
        vec2 z = 96.0 * p + vec2(0.35 * U.time, -0.27 * U.time);
        float amount = U.micro_detail * motion * 0.012;
        dx += (vn2(z + vec2(0.6, 0.0)) - vn2(z - vec2(0.6, 0.0))) * amount;
        dy += (vn2(z + vec2(0.0, 0.6)) - vn2(z - vec2(0.0, 0.6))) * amount;
    }
#endif
    vec3 n = normalize(vec3(-55.0 * dx, -55.0 * dy, 1.0));
    vec3 v = vec3(0.0, 0.0, 1.0);
    vec3 r = reflect(-v, n);
    float f0 = mix(0.02, 0.88, U.material);
    float F = f0 + (1.0 - f0) * pow(1.0 - clamp(dot(n, v), 0.0, 1.0), 5.0);
    float d = clamp(1.0 - 0.5 * h, 0.4, 1.6);
    vec3 water = vec3(0.030, 0.11, 0.135) * exp(-vec3(2.2, 1.1, 0.8) * d) * 8.0;
    vec3 metal = vec3(0.30, 0.31, 0.33) * (0.5 + 0.5 * n.z);
    vec3 body = mix(water, metal, U.material) * U.fluid_tint.rgb;
    vec3 colour = mix(body, environment(r), F);

    float photo = clamp(U.fx.w, 0.0, 1.0);
    vec3 tint = mix(vec3(0.55, 0.72, 0.80), U.light_tint.rgb, photo);
    float filament = pow(clamp(380.0 * abs(L), 0.0, 1.0), 1.5);
    colour += tint * filament * mix(0.30, 0.90, photo) * U.fx.x * (1.0 - 0.6 * U.material);
    float sigma = clamp(90.0 * length(vec2(dx, dy)), 0.0, 1.0);
    colour += U.light_tint.rgb * sigma * sigma * sigma * 0.5 * U.light_tint.w * photo;
    float m = hstep(0.035, 0.0, -sd);
    colour += vec3(0.12, 0.13, 0.15) * m * (0.4 + 0.6 * F);
    colour *= 1.0 - 0.30 * smoothstep(0.55, 1.55, length(p));
    colour *= U.fx.y;
    colour = mix(background * U.fx.y, colour, a);
    imageStore(output_tex, ivec2(gid), vec4(colour, 1.0));
}
