// The materials the designs choose from: densities and stiffnesses of real
// metals and glass, membranes by tension, liquids by density and viscosity.
#include "design.h"

namespace factory_presets {
namespace {

Look solid(World world, std::uint8_t shape, float density, float thickness_mm, float gpa, Rgb sand) {
    Look l;
    l.world = world;
    l.shape = shape;
    l.size_cm = 30.0f;
    l.density = density;
    l.thickness_mm = thickness_mm;
    l.elasticity_gpa = gpa;
    l.sand = sand;
    l.exposure = 1.3f;
    return l;
}

Look liquid(std::uint8_t shape, float density, float viscosity, Rgb tint, Rgb light) {
    Look l;
    l.world = World::Liquid;
    l.shape = shape;
    l.size_cm = 12.0f;
    l.liquid_density = density;
    l.viscosity = viscosity;
    l.liquid = tint;
    l.light = light;
    // A liquid's picture is its light: brighter and with more caustics than
    // a fresh view, so its ripples read in a thumbnail.
    l.exposure = 1.6f;
    l.caustics = 1.2f;
    l.figura = true;
    return l;
}

}  // namespace

Look steel_plate() { return solid(World::Plate, 1, 7850.0f, 1.0f, 200.0f, {0.92f, 0.9f, 0.84f}); }
Look brass_plate() { return solid(World::Plate, 1, 8500.0f, 1.2f, 100.0f, {0.95f, 0.82f, 0.55f}); }
Look glass_plate() { return solid(World::Plate, 1, 2500.0f, 2.0f, 70.0f, {0.75f, 0.88f, 0.95f}); }
Look aluminium_plate() { return solid(World::Plate, 2, 2700.0f, 1.5f, 69.0f, {0.85f, 0.87f, 0.9f}); }
Look steel_disc() { return solid(World::Disc, 0, 7850.0f, 1.0f, 200.0f, {0.9f, 0.88f, 0.82f}); }
Look brass_disc() { return solid(World::Disc, 0, 8500.0f, 1.2f, 100.0f, {0.96f, 0.8f, 0.5f}); }
Look glass_disc() { return solid(World::Disc, 0, 2500.0f, 2.0f, 70.0f, {0.7f, 0.9f, 1.0f}); }
Look bronze_disc() { return solid(World::Disc, 0, 8800.0f, 1.4f, 110.0f, {0.85f, 0.6f, 0.4f}); }

Look drum_membrane(std::uint8_t shape, float tension) {
    Look l = solid(World::Membrane, shape, 645.0f, 1.48f, 0.0f, {0.9f, 0.855f, 0.74f});
    l.tension = tension;
    l.size_cm = 24.0f;
    return l;
}

Look water(std::uint8_t shape) { return liquid(shape, 1.0f, 1.0f, {0.55f, 0.75f, 0.9f}, {1.0f, 0.97f, 0.92f}); }
Look oil(std::uint8_t shape) { return liquid(shape, 0.92f, 60.0f, {1.0f, 0.5f, 0.25f}, {1.0f, 0.82f, 0.5f}); }
Look mercury(std::uint8_t shape) { return liquid(shape, 13.5f, 1.5f, {0.8f, 0.82f, 0.85f}, {0.9f, 0.95f, 1.0f}); }
// The liquid's body is shaded as clear water, dark and blue: a tint against
// the blue keeps milk's body neutral, and its white is the light the ripples
// gather, at the most the caustics give.
Look milk(std::uint8_t shape) {
    Look l = liquid(shape, 1.03f, 3.0f, {1.0f, 0.42f, 0.3f}, {1.0f, 1.0f, 0.97f});
    l.caustics = 2.0f;
    return l;
}

}  // namespace factory_presets
