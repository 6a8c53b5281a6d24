// The rasterised reference splat's half-float density turned into the
// fixed-point words the grain passes read.
layout(local_size_x = 16, local_size_y = 16) in;
layout(binding = 0) uniform sampler2D accum_tex;
layout(std430, binding = 0) writeonly buffer Density { uint density[]; };

void cs_main() {
    uvec2 gid = gl_GlobalInvocationID.xy;
    uint D = uint(textureSize(accum_tex, 0).x);
    if (gid.x >= D || gid.y >= D) return;
    vec4 texel = texelFetch(accum_tex, ivec2(gid), 0);
    uint at = gid.y * D + gid.x;
    density[at] = uint(max(texel.r, 0.0) * COUNT_ONE + 0.5);
    density[D * D + at] = uint(clamp(texel.g, 0.0, 65535.0) * SPEED_ONE + 0.5);
}
