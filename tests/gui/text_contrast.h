// Small text measured on a drawn frame: how many rows its ink spans and its
// contrast against the fill behind it, by the WCAG 2 formula on the pixels'
// sRGB values. The text's colour is where its antialiased strokes peak (the
// brightest 5 % of its ink); the fill is the box's commonest colour.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <vector>

#include "gui/textures.h"

namespace gui_test {

inline double relative_luminance(const std::uint8_t* rgb) {
    const auto channel = [](std::uint8_t v) {
        const double c = v / 255.0;
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(rgb[0]) + 0.7152 * channel(rgb[1]) + 0.0722 * channel(rgb[2]);
}

inline double contrast_ratio(double a, double b) {
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

struct TextMeasure {
    int ink_pixels = 0;
    int ink_rows = 0;
    double contrast = 1.0;
};

// Light text on a dark fill in [x0, x1) x [y0, y1) of RGBA rows `width`
// pixels long: ink is what is brighter than the fill by more than 30 in its
// brightest channel.
inline TextMeasure measure_text(const std::uint8_t* rgba, std::size_t width, int x0, int x1, int y0, int y1) {
    const auto px = [&](int x, int y) {
        return rgba + (static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)) * 4;
    };
    std::map<std::uint32_t, int> colours;
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            const std::uint8_t* p = px(x, y);
            ++colours[(std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2]];
        }
    }
    const std::uint32_t fill_key =
        std::max_element(colours.begin(), colours.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
    const std::uint8_t fill[3] = {static_cast<std::uint8_t>(fill_key >> 16), static_cast<std::uint8_t>(fill_key >> 8),
                                  static_cast<std::uint8_t>(fill_key)};
    const int fill_bright = std::max({fill[0], fill[1], fill[2]});
    std::vector<double> ink;
    int top = y1, bottom = y0 - 1;
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            const std::uint8_t* p = px(x, y);
            if (std::max({p[0], p[1], p[2]}) <= fill_bright + 30) continue;
            ink.push_back(relative_luminance(p));
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    TextMeasure m;
    m.ink_pixels = static_cast<int>(ink.size());
    if (ink.empty()) return m;
    m.ink_rows = bottom - top + 1;
    std::sort(ink.begin(), ink.end());
    m.contrast = contrast_ratio(ink[ink.size() * 19 / 20], relative_luminance(fill));
    return m;
}

inline TextMeasure measure_text(const gui::ImageRgba& image, int x0, int x1, int y0, int y1) {
    return measure_text(image.pixels.data(), image.width, x0, x1, y0, y1);
}

}  // namespace gui_test
