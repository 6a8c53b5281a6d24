// Separable Gaussian of the glow; the weights sum to 1.
layout(binding = 0) uniform sampler2D src_tex;
layout(std140, binding = 0) uniform BlurBlock { vec4 step_uv; } U;

#ifdef STAGE_VERTEX
layout(location = 0) out vec2 v_uv;
void vs_main() {
    vec2 corners[3] = vec2[3](vec2(-1.0, -1.0), vec2(3.0, -1.0), vec2(-1.0, 3.0));
    vec2 c = corners[gl_VertexID % 3];
    gl_Position = vec4(c, 0.0, 1.0);
    v_uv = vec2(c.x / 2.0 + 0.5, -c.y / 2.0 + 0.5);
}
#endif

#ifdef STAGE_FRAGMENT
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 out_color;
void fs_main() {
    const float w[4] = float[4](0.1945946, 0.1216216, 0.054054, 0.016216);
    vec4 sum = 0.227027 * texture(src_tex, v_uv);
    for (int i = 1; i <= 4; ++i) {
        vec2 offset = float(i) * U.step_uv.xy;
        sum += w[i - 1] * (texture(src_tex, v_uv + offset) + texture(src_tex, v_uv - offset));
    }
    out_color = sum;
}
#endif
