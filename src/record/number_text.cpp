// Shortest round-trip digits come from std::to_chars; the layout around them
// (plain up to a width, then an exponent) keeps stored files readable.
#include "record/number_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace record {
namespace {

// max_plain: the largest decimal exponent + 1 still written without "e".
template <class F>
std::string layout(F value, int max_plain) {
    if (!std::isfinite(value)) return "null";
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    (void)ec;  // 64 characters always suffice for a float or double
    std::string_view sci(buf, static_cast<std::size_t>(end - buf));

    std::string out;
    if (sci.front() == '-') {
        out.push_back('-');
        sci.remove_prefix(1);
    }
    auto e_at = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e_at)) {
        if (c != '.') digits.push_back(c);
    }
    int exp10 = std::atoi(std::string(sci.substr(e_at + 1)).c_str());
    const int n = static_cast<int>(digits.size());
    const int k = exp10 - (n - 1);  // value = digits x 10^k
    const int kk = n + k;           // 10^(kk-1) <= |value| < 10^kk

    if (k >= 0 && kk <= max_plain) {
        out += digits;
        out.append(static_cast<std::size_t>(k), '0');
        out += ".0";
    } else if (kk > 0 && kk <= max_plain) {
        out += digits.substr(0, static_cast<std::size_t>(kk));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(kk));
    } else if (kk > -5 && kk <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-kk), '0');
        out += digits;
    } else {
        out += digits[0];
        if (n > 1) {
            out += '.';
            out += digits.substr(1);
        }
        out += 'e';
        out += std::to_string(kk - 1);
    }
    return out;
}

}  // namespace

std::string format_f32(float value) { return layout(value, 13); }
std::string format_f64(double value) { return layout(value, 16); }

}  // namespace record
