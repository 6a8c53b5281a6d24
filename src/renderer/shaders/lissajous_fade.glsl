// The persistence trail: the old picture decays toward the background.
layout(std140, binding = 0) uniform FadeBlock { vec4 color; } U;

#ifdef STAGE_VERTEX
void vs_main() {
    vec2 corners[3] = vec2[3](vec2(-1.0, -1.0), vec2(3.0, -1.0), vec2(-1.0, 3.0));
    gl_Position = vec4(corners[gl_VertexID % 3], 0.0, 1.0);
}
#endif

#ifdef STAGE_FRAGMENT
layout(location = 0) out vec4 out_color;
void fs_main() {
    float dither = fract(sin(dot(gl_FragCoord.xy, vec2(12.9898, 78.233))) * 43758.5453) - 0.5;
    out_color = vec4(U.color.rgb + dither / 255.0, U.color.a);
}
#endif
