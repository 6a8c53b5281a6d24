// Adds the glow with a tone curve; the target keeps its alpha.
layout(binding = 0) uniform sampler2D glow_tex;
layout(std140, binding = 0) uniform CompositeBlock { vec4 params; } U;

#ifdef STAGE_VERTEX
void vs_main() {
    vec2 corners[3] = vec2[3](vec2(-1.0, -1.0), vec2(3.0, -1.0), vec2(-1.0, 3.0));
    gl_Position = vec4(corners[gl_VertexID % 3], 0.0, 1.0);
}
#endif

#ifdef STAGE_FRAGMENT
layout(location = 0) uniform vec2 out_size;  // the target's size; the glow is drawn smaller
layout(location = 0) out vec4 out_color;
void fs_main() {
    vec3 glow = texture(glow_tex, gl_FragCoord.xy / out_size).rgb;
    out_color = vec4(1.0 - exp(-glow * U.params.x), 1.0);
}
#endif
