// Every grain as a small rotated square or disc, summed into a density.
struct Particle {
    vec2 pos;
    vec2 vel;
};
layout(std430, binding = 0) readonly buffer Particles { Particle particles[]; };

#ifdef STAGE_VERTEX
layout(location = 0) out float v_speed;
layout(location = 1) out vec2 v_corner;
const vec2 CORNERS[6] = vec2[6](vec2(-1.0, -1.0), vec2(1.0, -1.0), vec2(1.0, 1.0), vec2(-1.0, -1.0), vec2(1.0, 1.0),
                                vec2(-1.0, 1.0));
void vs_main() {
    uint v = uint(gl_VertexID);
    uint grain = v / 6u;
    vec2 c = CORNERS[v % 6u];
    float h = float((grain * 747796405u + 2891336453u) >> 16) * 0.0001;
    vec2 cr = vec2(c.x * cos(h) - c.y * sin(h), c.x * sin(h) + c.y * cos(h));
    float half_side = (1.0 / 512.0) * G.grow;
    Particle p = particles[grain];
    gl_Position = vec4(p.pos.x + cr.x * half_side, -p.pos.y + cr.y * half_side, 0.0, 1.0);
    v_speed = length(p.vel);
    v_corner = c;
}
#endif

#ifdef STAGE_FRAGMENT
layout(location = 0) in float v_speed;
layout(location = 1) in vec2 v_corner;
layout(location = 0) out vec4 out_color;
void fs_main() {
    float s = max(abs(v_corner.x), abs(v_corner.y));
    float d = mix(s, length(v_corner), G.round_shape);
    float w = G.soft > 0.001 ? 1.0 - smoothstep(1.0 - G.soft, 1.0, d) : 1.0;
    out_color = vec4(w, v_speed * w, 0.0, 0.0);
}
#endif
