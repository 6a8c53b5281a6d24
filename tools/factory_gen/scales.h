// The factory scales: each computed from its definition (ratios, or cents
// from equal divisions and comma shares), with its .scl text and, where the
// keyboard layout matters, a .tun map beside it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace factory_gen {

struct ScaleDegree {
    std::uint64_t numerator = 0;    // a ratio when above 0
    std::uint64_t denominator = 1;
    double cents = 0.0;             // otherwise cents above the root

    double in_cents() const;
};

struct ScaleDefinition {
    std::string folder;       // the kind: the package's folder it lies in
    std::string file;         // file name without extension
    std::string description;  // the .scl description line: names the tuning
    std::vector<ScaleDegree> degrees;  // ascending; the last is the period
    bool has_tun = false;
};

// The .tun maps put the scale's root on key 60 at the instrument's house
// pitch, A = 432 Hz, where the presets play: C4 at 256.87 Hz.
inline constexpr int TUN_ROOT_KEY = 60;
inline constexpr double TUN_ROOT_HZ = 256.86873684058776;  // 432 x 2^(-9/12)
// What the format's cents count from: key 0 of the A = 440 Hz world.
inline constexpr double TUN_BASE_HZ = 8.1757989156437;

std::vector<ScaleDefinition> factory_scales();

std::string scl_text(const ScaleDefinition& scale);
// Cents of key `key` above the root key, the scale repeated by its period.
double key_cents(const ScaleDefinition& scale, int key);
std::string tun_text(const ScaleDefinition& scale);

}  // namespace factory_gen
