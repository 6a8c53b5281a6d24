// Every grain added into a fixed-point density: the texel centres its small
// rotated square or disc covers, found directly instead of rasterised, and
// summed with atomic additions so that the order of the grains does not
// matter. Word t of the first plane counts coverage (COUNT_ONE a grain), word
// D * D + t of the second sums speed x coverage (SPEED_ONE per unit).
layout(local_size_x = 64) in;
struct Particle {
    vec2 pos;
    vec2 vel;
};
layout(std430, binding = 0) readonly buffer Particles { Particle particles[]; };
layout(std430, binding = 1) buffer Density { uint density[]; };
layout(location = 0) uniform uint grains;
layout(location = 1) uniform uint D;
layout(location = 2) uniform bool with_speed;

void cs_main() {
    uint i = gl_GlobalInvocationID.x;
    if (i >= grains) return;
    Particle p = particles[i];
    float h = float((i * 747796405u + 2891336453u) >> 16) * 0.0001;
    float ch = cos(h), sh = sin(h);
    // The quad's half side in texels of this target; y grows downward here,
    // as in the textures the quads were drawn into.
    float half_side = G.grow * float(D) / 1024.0;
    vec2 centre = (p.pos * 0.5 + 0.5) * float(D);
    float reach = half_side * 1.41421357;
    ivec2 lo = ivec2(ceil(centre - reach - 0.5));
    ivec2 hi = ivec2(floor(centre + reach - 0.5));
    lo = max(lo, ivec2(0));
    hi = min(hi, ivec2(int(D) - 1));
    float speed = min(length(p.vel), SPEED_CAP);
    bool soft = G.soft > 0.001;
    for (int y = lo.y; y <= hi.y; ++y) {
        for (int x = lo.x; x <= hi.x; ++x) {
            // The texel centre in the quad's own corner coordinates: the
            // clip-space offset (y up) turned back by the grain's angle.
            vec2 o = vec2(float(x) + 0.5 - centre.x, centre.y - (float(y) + 0.5)) / half_side;
            vec2 c = vec2(o.x * ch + o.y * sh, -o.x * sh + o.y * ch);
            float s = max(abs(c.x), abs(c.y));
            if (s > 1.0) continue;
            float w = 1.0;
            if (soft) w = 1.0 - smoothstep(1.0 - G.soft, 1.0, mix(s, length(c), G.round_shape));
            uint t = uint(y) * D + uint(x);
            uint count = uint(w * COUNT_ONE + 0.5);
            if (count > 0u) atomicAdd(density[t], count);
            if (with_speed) {
                uint moved = uint(speed * w * SPEED_ONE + 0.5);
                if (moved > 0u) atomicAdd(density[D * D + t], moved);
            }
        }
    }
}
