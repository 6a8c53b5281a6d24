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
    std::string file;         // file name without extension
    std::string description;  // the .scl description line: names the tuning
    std::vector<ScaleDegree> degrees;  // ascending; the last is the period
    bool has_tun = false;
};

// The .tun maps put the scale's root on this key at this frequency.
inline constexpr int TUN_ROOT_KEY = 60;
inline constexpr double TUN_ROOT_HZ = 261.6255653005986;  // 32 times the .tun base frequency

std::vector<ScaleDefinition> factory_scales();

std::string scl_text(const ScaleDefinition& scale);
// Cents of key `key` above the root key, the scale repeated by its period.
double key_cents(const ScaleDefinition& scale, int key);
std::string tun_text(const ScaleDefinition& scale);

}  // namespace factory_gen
