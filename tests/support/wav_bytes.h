// WAV files written byte by byte, with no audio library involved, for the
// tests that hand the instrument a wave file: canonical RIFF/WAVE at 48 kHz.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace test_support {

inline void put_u16(std::string& s, std::uint16_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>(v >> 8);
}
inline void put_u32(std::string& s, std::uint32_t v) {
    for (int b = 0; b < 4; ++b) s += static_cast<char>((v >> (8 * b)) & 0xFF);
}

// Format 1 (integer PCM) or 3 (IEEE float) around the sample bytes `data`.
inline std::string wav_bytes(std::uint16_t format, std::uint16_t channels, std::uint16_t bits, const std::string& data) {
    std::string s = "RIFF";
    put_u32(s, static_cast<std::uint32_t>(36 + data.size()));
    s += "WAVEfmt ";
    put_u32(s, 16);
    put_u16(s, format);
    put_u16(s, channels);
    put_u32(s, 48000);
    put_u32(s, 48000u * channels * bits / 8);
    put_u16(s, static_cast<std::uint16_t>(channels * bits / 8));
    put_u16(s, bits);
    s += "data";
    put_u32(s, static_cast<std::uint32_t>(data.size()));
    return s + data;
}

inline std::string pcm16_wav(const std::vector<std::int16_t>& interleaved, std::uint16_t channels = 1) {
    std::string data;
    for (std::int16_t x : interleaved) put_u16(data, static_cast<std::uint16_t>(x));
    return wav_bytes(1, channels, 16, data);
}

// Mono 32-bit float.
inline std::string float_wav(const std::vector<float>& samples) {
    std::string data;
    for (float x : samples) {
        std::uint32_t bits = 0;
        std::memcpy(&bits, &x, 4);
        put_u32(data, bits);
    }
    return wav_bytes(3, 1, 32, data);
}

}  // namespace test_support
