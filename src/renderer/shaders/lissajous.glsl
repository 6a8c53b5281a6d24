// The glass tube through the scope points and its two round end caps.
#ifdef STAGE_VERTEX
layout(location = 0) out float v_side;
layout(location = 1) out vec2 v_position;
layout(location = 2) out vec2 v_centre;
layout(location = 3) out float v_half_width;
layout(location = 4) out float v_depth_scale;
layout(location = 5) out float v_cap;

void vs_main() {
    uint n = uint(max(U.params.y, 0.0));
    uint s = uint(max(U.params.w, 0.0)) + uint(gl_InstanceID);  // the window starts at the first drawn point
    vec2 corner = QUAD[gl_VertexID % 6];
    uint last = n > 0u ? n - 1u : 0u;
    Projected p0 = project(point_at(min(s, last)), 1e-4);
    Projected p1 = project(point_at(min(s + 1u, last)), 1e-4);
    vec2 dir = safe_direction(p0.device, p1.device, vec2(1.0, 0.0));
    Projected prev = project(point_at(s > 0u ? s - 1u : 0u), 1e-4);
    Projected next = project(point_at(min(s + 2u, last)), 1e-4);
    vec2 dir_in = safe_direction(prev.device, p0.device, dir);
    vec2 dir_out = safe_direction(p1.device, next.device, dir);
    vec2 t0 = dir_in + dir, t1 = dir + dir_out;
    t0 = length(t0) < 1e-6 ? dir : normalize(t0);
    t1 = length(t1) < 1e-6 ? dir : normalize(t1);
    vec2 n0 = vec2(-t0.y, t0.x), n1 = vec2(-t1.y, t1.x);
    vec2 seg_normal = vec2(-dir.y, dir.x);
    float comp0 = clamp(1.0 / max(abs(dot(n0, seg_normal)), 0.5), 1.0, 2.0);
    float comp1 = clamp(1.0 / max(abs(dot(n1, seg_normal)), 0.5), 1.0, 2.0);
    float t = corner.x, side = corner.y;
    float w = mix(p0.w, p1.w, t);
    float scale = depth_scale(w);
    float half_width = U.params.x * scale;
    vec2 normal = t < 0.5 ? n0 : n1;
    float comp = t < 0.5 ? comp0 : comp1;
    vec2 position = mix(p0.device, p1.device, t) + normal * side * half_width * comp;
    gl_Position = vec4(position, clamp(mix(p0.depth, p1.depth, t), 0.0, 1.0), 1.0);
    v_side = side;
    v_position = position;
    v_centre = position;
    v_half_width = half_width;
    v_depth_scale = scale;
    v_cap = 0.0;
}

void vs_cap() {
    uint n = uint(max(U.params.y, 0.0));
    uint index = gl_InstanceID == 0 ? uint(max(U.params.w, 0.0)) : (n > 0u ? n - 1u : 0u);
    Projected p = project(point_at(index), 1e-4);
    float scale = depth_scale(p.w);
    float half_width = U.params.x * scale;
    vec2 position = p.device + SPRITE[gl_VertexID % 6] * half_width;
    gl_Position = vec4(position, clamp(p.depth, 0.0, 1.0), 1.0);
    v_side = 0.0;
    v_position = position;
    v_centre = p.device;
    v_half_width = half_width;
    v_depth_scale = scale;
    v_cap = 1.0;
}
#endif

#ifdef STAGE_FRAGMENT
layout(location = 0) in float v_side;
layout(location = 1) in vec2 v_position;
layout(location = 2) in vec2 v_centre;
layout(location = 3) in float v_half_width;
layout(location = 4) in float v_depth_scale;
layout(location = 5) in float v_cap;
layout(location = 0) out vec4 out_color;

void fs_core() {
    float d = v_cap > 0.5 ? length(v_position - v_centre) / max(v_half_width, 1e-6) : abs(v_side);
    float profile = clamp(1.0 - d * d, 0.0, 1.0);
    float tube = 0.74 + 0.26 * sqrt(profile);
    out_color = vec4(U.color.rgb * tube * depth_cue(v_depth_scale), U.color.a * edge(d));
}
#endif
