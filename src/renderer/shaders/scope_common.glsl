// Shared by the scope shaders: projection, thickness, edges.
layout(std140, binding = 0) uniform ScopeBlock {
    mat4 mvp;
    vec4 color;
    vec4 params;
} U;
layout(std430, binding = 0) readonly buffer Points { float points[]; };

vec3 point_at(uint i) { return vec3(points[3u * i], points[3u * i + 1u], points[3u * i + 2u]); }

struct Projected {
    vec2 device;
    float depth;
    float w;
};

Projected project(vec3 point, float min_w) {
    vec4 c = U.mvp * vec4(point, 1.0);
    float w = max(c.w, min_w);
    return Projected(c.xy / w, c.z / w, w);
}

float depth_scale(float w) { return clamp(3.0 / w, 0.25, 3.0); }

vec2 safe_direction(vec2 a, vec2 b, vec2 fallback) {
    vec2 d = b - a;
    float len = length(d);
    return len < 1e-6 ? fallback : d / len;
}

#ifdef STAGE_FRAGMENT
float edge(float d) {
    float aa = max(fwidth(d), 1e-3);
    return 1.0 - smoothstep(1.0 - aa, 1.0 + aa, d);
}
#endif

float depth_cue(float scale) { return 0.72 + 0.28 * clamp(scale, 0.4, 1.6); }

const vec2 QUAD[6] = vec2[6](vec2(0.0, -1.0), vec2(0.0, 1.0), vec2(1.0, 1.0), vec2(0.0, -1.0), vec2(1.0, 1.0), vec2(1.0, -1.0));
const vec2 SPRITE[6] = vec2[6](vec2(-1.0, -1.0), vec2(1.0, -1.0), vec2(1.0, 1.0), vec2(-1.0, -1.0), vec2(1.0, 1.0), vec2(-1.0, 1.0));
