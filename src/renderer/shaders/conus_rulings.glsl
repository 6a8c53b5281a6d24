// The cone's rulings through the origin and the beads on the directrix.
#ifdef STAGE_VERTEX
layout(location = 0) out float v_side;
layout(location = 1) out float v_along;
layout(location = 2) out float v_depth_scale;
layout(location = 3) out float v_apex;
layout(location = 4) out float v_shade;

const float NEAR_W = 1e-3;

void vs_ruling() {
    uint count = max(uint(max(U.params.y, 0.0)), 1u);
    uint n = max(uint(max(U.params.w, 0.0)), 2u);
    float extent = U.params.z;
    uint r = uint(gl_InstanceID);
    uint index = min((r * (n - 1u)) / count, n - 1u);
    vec3 P = point_at(index);
    vec4 ca = U.mvp * vec4(-extent * P, 1.0);
    vec4 cb = U.mvp * vec4(extent * P, 1.0);
    float apex = max(ca.w, 1e-3) / max(max(ca.w, 1e-3) + max(cb.w, 1e-3), 1e-6);
    vec2 corner = QUAD[gl_VertexID % 6];
    v_side = corner.y;
    v_along = corner.x;
    v_apex = apex;
    v_shade = 0.75 + 0.5 * fract(sin(float(r) * 12.9898) * 43758.547);
    if (ca.w < NEAR_W && cb.w < NEAR_W) {
        gl_Position = vec4(0.0, 0.0, 2.0, 1.0);
        v_depth_scale = 1.0;
        return;
    }
    if (ca.w < NEAR_W) ca = mix(ca, cb, (NEAR_W - ca.w) / (cb.w - ca.w));
    if (cb.w < NEAR_W) cb = mix(cb, ca, (NEAR_W - cb.w) / (ca.w - cb.w));
    vec2 na = ca.xy / ca.w, nb = cb.xy / cb.w;
    float za = ca.z / ca.w, zb = cb.z / cb.w;
    vec2 d = safe_direction(na, nb, vec2(1.0, 0.0));
    vec2 normal = vec2(-d.y, d.x);
    float t = corner.x;
    float scale = depth_scale(mix(ca.w, cb.w, t));
    float ts = clamp(apex, 1e-3, 1.0 - 1e-3);
    float fold = clamp(t < ts ? (ts - t) / ts : (t - ts) / (1.0 - ts), 0.0, 1.0);
    float taper = mix(0.45, 1.0, sqrt(fold));
    float half_width = U.params.x * scale * taper;
    vec2 position = mix(na, nb, t) + normal * corner.y * half_width;
    gl_Position = vec4(position, clamp(mix(za, zb, t), 0.0, 1.0), 1.0);
    v_depth_scale = scale;
}

void vs_bead() {
    uint n = max(uint(max(U.params.w, 0.0)), 2u);
    float period = max(U.params.z, 1.0);
    float f = float(n - 1u) - float(gl_InstanceID) * period;
    uint index = uint(roundEven(max(f, 0.0)));
    vec2 corner = SPRITE[gl_VertexID % 6];
    v_side = corner.x;
    v_along = corner.y;
    v_apex = 0.0;
    v_shade = 1.0;
    vec4 c = U.mvp * vec4(point_at(min(index, n - 1u)), 1.0);
    if (f < 0.0 || c.w < 1e-3) {
        gl_Position = vec4(0.0, 0.0, 2.0, 1.0);
        v_depth_scale = 1.0;
        return;
    }
    float scale = depth_scale(c.w);
    float half_width = U.params.x * scale;
    gl_Position = vec4(c.xy / c.w + corner * half_width, clamp(c.z / c.w, 0.0, 1.0), 1.0);
    v_depth_scale = scale;
}
#endif

#ifdef STAGE_FRAGMENT
layout(location = 0) in float v_side;
layout(location = 1) in float v_along;
layout(location = 2) in float v_depth_scale;
layout(location = 3) in float v_apex;
layout(location = 4) in float v_shade;
layout(location = 0) out vec4 out_color;

void fs_ruling() {
    float ts = clamp(v_apex, 1e-3, 1.0 - 1e-3);
    float dist = v_along < ts ? (ts - v_along) / ts : (v_along - ts) / (1.0 - ts);
    float waist = pow(clamp(dist, 0.0, 1.0), 0.7);
    out_color = vec4(U.color.rgb * (0.55 + 0.45 * waist) * depth_cue(v_depth_scale),
                     U.color.a * edge(abs(v_side)) * (0.25 + 0.75 * waist) * v_shade);
}

void fs_bead() {
    float d = length(vec2(v_side, v_along));
    float core = clamp(1.0 - d * d, 0.0, 1.0);
    out_color = vec4(U.color.rgb * (0.8 + 0.5 * core), U.color.a * edge(d) * (0.55 + 0.45 * core));
}
#endif
