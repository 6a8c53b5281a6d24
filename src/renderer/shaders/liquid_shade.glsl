// The "next" liquid look: Fresnel over a studio environment, transmitted body
// colour, the transported caustic history, paste and a filmic shoulder.
// Built for one case of what a CPU renderer would otherwise run at every
// texel whatever the block says: AT_512 (output at the simulation's size),
// MICRO_DETAIL (micro_detail above 0.001), PASTE (the surface may hold
// jammed paste), each 0 or 1.
layout(std430, binding = 0) readonly buffer History { float caustic_history[]; };

vec3 history_texel(ivec2 x) {
    ivec2 c = clamp(x, ivec2(0), ivec2(511));
    uint at = uint(c.y) * 512u + uint(c.x);
    return vec3(caustic_history[at], caustic_history[262144u + at], caustic_history[524288u + at]);
}
float jam_texel(ivec2 x) { return imageLoad(tex_current, clamp(x, ivec2(0), ivec2(511))).g; }

vec3 history_bilinear(vec2 s) {
    vec2 base = floor(s);
    vec2 f = s - base;
    ivec2 b = ivec2(base);
    return mix(mix(history_texel(b), history_texel(b + ivec2(1, 0)), f.x),
               mix(history_texel(b + ivec2(0, 1)), history_texel(b + ivec2(1, 1)), f.x), f.y);
}
float jam_bilinear(vec2 s) {
    vec2 base = floor(s);
    vec2 f = s - base;
    ivec2 b = ivec2(base);
    return mix(mix(jam_texel(b), jam_texel(b + ivec2(1, 0)), f.x), mix(jam_texel(b + ivec2(0, 1)), jam_texel(b + ivec2(1, 1)), f.x), f.y);
}

vec3 environment(vec3 r) {
    vec3 key = normalize(vec3(U.sand_tint.w, U.fluid_tint.w, 0.72));
    vec3 k2 = normalize(vec3(0.30, 0.42, 0.855));
    vec3 fill = normalize(vec3(0.7, 0.3, 0.65));
    float size = clamp(U.mode_a[125].x, 0.0, 1.0);
    vec3 c = U.light_tint.rgb;
    float g = U.light_tint.w;
    float rk = max(dot(r, key), 0.0);
    return vec3(0.03, 0.035, 0.045) + c * pow(rk, mix(104.0, 18.0, size)) * mix(3.45, 1.28, size) * g +
           c * pow(rk, 6.0) * mix(0.24, 0.48, size) * g +
           c * pow(max(dot(r, k2), 0.0), mix(130.0, 28.0, size)) * mix(2.4, 0.82, size) * g +
           vec3(0.5, 0.62, 0.78) * pow(max(dot(r, fill), 0.0), 5.0) * 0.25;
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
    float h, left, right, up, down, jam_fraction;
    vec3 caustic;
#if AT_512
    {
        ivec2 x = ivec2(gid);
        h = height_texel(x);
        left = height_texel(x - ivec2(1, 0));
        right = height_texel(x + ivec2(1, 0));
        up = height_texel(x - ivec2(0, 1));
        down = height_texel(x + ivec2(0, 1));
        jam_fraction = jam_texel(x);
        caustic = history_texel(x);
    }
#else
    {
        h = height_catmull(s);
        left = height_catmull(s - vec2(1.0, 0.0));
        right = height_catmull(s + vec2(1.0, 0.0));
        up = height_catmull(s - vec2(0.0, 1.0));
        down = height_catmull(s + vec2(0.0, 1.0));
        jam_fraction = jam_bilinear(s);
        caustic = history_bilinear(s);
    }
#endif
    float dx = (right - left) / 2.0, dy = (down - up) / 2.0;
    float L = left + right + up + down - 4.0 * h;
#if MICRO_DETAIL
    if (U.micro_detail > 0.001) {
        float motion = clamp(140.0 * length(vec2(dx, dy)) + 260.0 * abs(L), 0.0, 1.0);
        vec2 z = 72.0 * p + vec2(0.22 * U.time, -0.17 * U.time);
        float amount = U.micro_detail * motion * 0.0045;
        dx += (vn2(z + vec2(0.6, 0.0)) - vn2(z - vec2(0.6, 0.0))) * amount;
        dy += (vn2(z + vec2(0.0, 0.6)) - vn2(z - vec2(0.0, 0.6))) * amount;
    }
#endif
    float jam = smoothstep(0.45, 0.88, jam_fraction);
#if PASTE
    if (jam > 0.001) {
        vec2 z = 170.0 * p + vec2(0.08 * U.time, -0.05 * U.time);
        dx += (vn2(z + vec2(0.7, 0.0)) - vn2(z - vec2(0.7, 0.0))) * 0.018 * jam;
        dy += (vn2(z + vec2(0.0, 0.7)) - vn2(z - vec2(0.0, 0.7))) * 0.018 * jam;
    }
#endif
    vec3 n = normalize(vec3(-55.0 * dx, -55.0 * dy, 1.0));
    vec3 v = vec3(0.0, 0.0, 1.0);
    vec3 r = reflect(-v, n);
    float ior = liquid_ior();
    float F0 = ((ior - 1.0) / (ior + 1.0)) * ((ior - 1.0) / (ior + 1.0));
    float f0 = mix(F0, 0.88, U.material);
    float F = f0 + (1.0 - f0) * pow(1.0 - clamp(dot(n, v), 0.0, 1.0), 5.0);

    float depth = U.mode_b[127].z > 0.001 ? U.mode_b[127].z : 0.5;
    float d = depth * clamp(1.0 - 0.22 * h, 0.55, 1.55);
    vec3 T = exp(-vec3(2.10, 1.05, 0.65) * d);
    vec3 water = (vec3(0.014, 0.026, 0.034) + vec3(0.060, 0.230, 0.320) * T + 1.8 * vec3(0.018, 0.060, 0.078) * (1.0 - T)) * U.fluid_tint.rgb;
    vec3 metal = vec3(0.30, 0.31, 0.33) * (0.5 + 0.5 * n.z);
    vec3 clear = mix(water, metal * U.fluid_tint.rgb, U.material);
    vec3 paste = U.fluid_tint.rgb * vec3(0.52, 0.49, 0.43) * (0.72 + 0.28 * n.z);
    vec3 body = mix(clear, paste, jam);
    vec3 colour = mix(body, environment(r), F * (1.0 - 0.48 * jam));

    float photo = clamp(U.fx.w, 0.0, 1.0);
    vec3 I = caustic / (1.0 + 0.55 * photo);
    vec3 focus = max(I - 1.0, vec3(0.0));
    vec3 web = 1.0 - exp(-focus * mix(1.15, 1.75, photo));
    float calibration = clamp(U.mode_a[124].x, 0.0, 1.0);
    vec3 tint = clamp(mix(vec3(0.55, 0.72, 0.80), U.light_tint.rgb, photo), 0.0, 1.0);
    vec3 reference = clamp(U.mode_b[124].rgb, 0.0, 1.0);
    tint = clamp(mix(tint, tint * mix(vec3(1.0), 1.35 * reference, 0.72), calibration), 0.0, 1.0);
    float luma = dot(T, vec3(0.2126, 0.7152, 0.0722));
    float t = (1.0 - F0) * (1.0 - 0.65 * U.material) * (1.0 - 0.82 * jam) * mix(1.0, luma, 0.38);
    colour *= mix(0.78 + 0.22 * clamp(I, 0.0, 1.0), vec3(1.0), U.material);
    colour += tint * web * mix(1.45, 2.75, photo) * U.fx.x * t;
    vec3 over = max(web - 0.42, vec3(0.0));
    colour += tint * over * over * clamp(U.mode_a[125].w, 0.0, 1.0) * 0.72 * t;

    float topology = clamp(U.mode_b[126].z, 0.0, 1.0);
    colour += tint * smoothstep(0.003, 0.018, abs(L)) * 0.045 * (1.0 - photo) * (1.0 - jam);
    float sigma = clamp(90.0 * length(vec2(dx, dy)), 0.0, 1.0);
    colour += U.light_tint.rgb * pow(sigma, 5.0) * 0.12 * U.light_tint.w * photo * (1.0 - 0.62 * jam);
    colour += tint * smoothstep(0.58, 0.94, sigma) * smoothstep(0.010, 0.045, abs(L)) * topology * (0.08 + 0.12 * photo);
#if PASTE
    colour += U.light_tint.rgb * jam * (0.025 + 0.055 * vn2(145.0 * p + vec2(11.0, 29.0))) * U.light_tint.w;
#endif

    float mw = U.mode_b[127].y > 0.001 ? U.mode_b[127].y : 0.035;
    float m = hstep(mw * mix(0.85, 1.55, clamp(U.mode_b[126].y, 0.0, 1.0)), 0.0, -sd);
    colour += mix(vec3(0.08, 0.10, 0.12), 0.16 * U.light_tint.rgb, photo) * m * (0.35 + 0.65 * F);

    colour *= 1.0 - 0.30 * smoothstep(0.55, 1.55, length(p));
    colour *= U.fx.y;
    colour = mix(background * U.fx.y, colour, a);
    colour = 1.0 - exp(-max(colour, vec3(0.0)));
    imageStore(output_tex, ivec2(gid), vec4(colour, 1.0));
}
