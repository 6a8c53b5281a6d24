// One step of every grain through the envelope of the modal field.
layout(local_size_x = 64) in;
struct Particle {
    vec2 pos;
    vec2 vel;
};
layout(std430, binding = 0) buffer Particles { Particle particles[]; };
layout(rg32f, binding = 1) readonly uniform image2D field_tex;
layout(std430, binding = 1) readonly buffer Density { uint density[]; };

ivec2 lookup(vec2 x) {
    return ivec2(floor(clamp(x / 2.0 + 0.5, vec2(0.0), vec2(0.999)) * 512.0));
}
float envelope_at(vec2 x) { return imageLoad(field_tex, lookup(x)).g; }
float density_at(vec2 x) {
    ivec2 t = lookup(x);
    return float(density[t.y * 512 + t.x]) / COUNT_ONE;
}
float sdf(vec2 x) { return shape_sdf_rot(x, U.shape, U.aspect_y); }

void cs_main() {
    uint i = gl_GlobalInvocationID.x;
    if (i >= uint(particles.length())) return;
    vec2 pos = particles[i].pos;
    vec2 vel = particles[i].vel;

    if (abs(U.rot_delta_cos - 1.0) > 1e-6 || abs(U.rot_delta_sin) > 1e-6) {
        float c = U.rot_delta_cos, s = U.rot_delta_sin;
        pos = vec2(pos.x * c - pos.y * s, pos.x * s + pos.y * c);
        vel = vec2(vel.x * c - vel.y * s, vel.x * s + vel.y * c);
    }
    const float eps = 4.0 / 512.0;
    float e0 = envelope_at(pos);
    float exp_ = envelope_at(pos + vec2(eps, 0.0));
    float exm = envelope_at(pos - vec2(eps, 0.0));
    float eyp = envelope_at(pos + vec2(0.0, eps));
    float eym = envelope_at(pos - vec2(0.0, eps));
    vec2 g = vec2(exp_ * exp_ - exm * exm, eyp * eyp - eym * eym) / (2.0 * eps);
    float a = clamp(e0 * U.excitation * 3.0, 0.0, 1.0);
    float d0 = density_at(pos);
    vec2 acc = -g * 0.030 / (1.0 + 0.12 * d0);

    uint seed = i * 747796405u + U.frame * 2891336453u;
    float angle = hash_u32(seed) * 6.2831853;
    float magnitude = hash_u32(seed ^ 2654435769u);
    acc += vec2(cos(angle), sin(angle)) * a * magnitude * 0.004 * U.grain_jitter;

    float live = smoothstep(0.005, 0.06, U.excitation);
    if (d0 > 1.2) {
        float dx = density_at(pos + vec2(eps, 0.0)) - density_at(pos - vec2(eps, 0.0));
        float dy = density_at(pos + vec2(0.0, eps)) - density_at(pos - vec2(0.0, eps));
        acc -= vec2(dx, dy) * 0.0022 * (1.0 - 0.6 * a) * live;
    }
    vel += acc * live;
    vel *= mix(0.62, 0.93, a) * mix(0.4, 1.0, live);
    float speed = length(vel);
    if (speed > 0.035) vel *= 0.035 / speed;
    pos += vel;

    float sd = sdf(pos);
    if (sd > -0.005) {
        const float h = 1e-3;
        vec2 grad = vec2(sdf(pos + vec2(h, 0.0)) - sdf(pos - vec2(h, 0.0)),
                         sdf(pos + vec2(0.0, h)) - sdf(pos - vec2(0.0, h)));
        float len = length(grad);
        vec2 n = len > 0.0 ? grad / len : vec2(0.0);
        pos -= n * (sd + 0.005);
        float vn = dot(vel, n);
        if (vn > 0.0) vel -= 1.4 * vn * n;
    }
    particles[i].pos = pos;
    particles[i].vel = vel;
}
