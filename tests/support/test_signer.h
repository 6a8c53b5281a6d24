// Signs content packages with the test key that only the test build of the
// plug-in trusts (its public half is test_signer_key.cpp). The secret seed is
// in the repository on purpose: it is a key for tests, never the maker's.
#pragma once

#include <sodium.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace test_support {

inline constexpr std::string_view TEST_SIGNER_SEED_HEX =
    "3e9980b6f2f509eab6d61c255b7e421eee49d565d7b888dc4100b311a78181a6";

inline std::string hex_of(const unsigned char* bytes, std::size_t size) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < size; ++i) {
        out += DIGITS[bytes[i] >> 4];
        out += DIGITS[bytes[i] & 15];
    }
    return out;
}

// Writes "_signature.txt" for the package folder: SHA-256 over (relative
// path, 0, SHA-256 of the file, 0) for every regular file in byte order of
// the paths, signed with Ed25519. False when libsodium is unusable.
inline bool sign_with_test_key(const std::filesystem::path& package) {
    namespace fs = std::filesystem;
    if (sodium_init() < 0) return false;
    std::vector<std::pair<std::string, std::string>> files;  // relative path, bytes
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(package)) {
        if (!e.is_regular_file()) continue;
        const std::string relative = e.path().lexically_relative(package).generic_string();
        if (relative == "_signature.txt") continue;
        std::ifstream in(e.path(), std::ios::binary);
        files.emplace_back(relative, std::string(std::istreambuf_iterator<char>(in), {}));
    }
    std::sort(files.begin(), files.end());
    crypto_hash_sha256_state outer;
    crypto_hash_sha256_init(&outer);
    constexpr unsigned char ZERO = 0;
    for (const auto& [relative, bytes] : files) {
        std::array<unsigned char, crypto_hash_sha256_BYTES> inner{};
        crypto_hash_sha256(inner.data(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
        crypto_hash_sha256_update(&outer, reinterpret_cast<const unsigned char*>(relative.data()), relative.size());
        crypto_hash_sha256_update(&outer, &ZERO, 1);
        crypto_hash_sha256_update(&outer, inner.data(), inner.size());
        crypto_hash_sha256_update(&outer, &ZERO, 1);
    }
    std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
    crypto_hash_sha256_final(&outer, digest.data());

    std::array<unsigned char, crypto_sign_SEEDBYTES> seed{};
    if (sodium_hex2bin(seed.data(), seed.size(), TEST_SIGNER_SEED_HEX.data(), TEST_SIGNER_SEED_HEX.size(), nullptr,
                       nullptr, nullptr) != 0) {
        return false;
    }
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk{};
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk{};
    crypto_sign_seed_keypair(pk.data(), sk.data(), seed.data());
    std::array<unsigned char, crypto_sign_BYTES> sig{};
    crypto_sign_detached(sig.data(), nullptr, digest.data(), digest.size(), sk.data());
    std::ofstream(package / "_signature.txt", std::ios::binary)
        << "key=" << hex_of(pk.data(), pk.size()) << "\nsig=" << hex_of(sig.data(), sig.size()) << "\n";
    return true;
}

}  // namespace test_support
