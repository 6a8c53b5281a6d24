// The grain block of the accumulation and shading passes, uniform binding 1.
layout(std140, binding = 1) uniform GrainBlock {
    float grow;
    float soft;
    float round_shape;
    float scale;
    float relief_fine;
    float glint_size;
    float p0;
    float p1;
} G;
