/*
 * Fits labels greedily: a box once given is recorded and never moved, so earlier calls get the
 * better places, and keepClear holds off only labels placed after it.
 */
#include "label_layout.h"

namespace render {

double LabelLayout::width(const std::string& text) {
    double chars = 0.0;
    // One character per UTF-8 sequence: "°" is one.
    for (const char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) chars += 1.0;
    // "5°" is three bytes but two characters: 2 * 7.5 + 4 = 19 pixels.
    return chars * charWidth + 4.0;
}

std::optional<Box> LabelLayout::place(double x, const std::vector<double>& centres, double width,
                                      bool preferRight, bool bothSides) {
    for (const bool right : {preferRight, !preferRight}) {
        if (right != preferRight && !bothSides) break;
        for (const double y : centres) {
            const double left = right ? x + gap : x - gap - width;
            const Box b{left, y - lineHeight / 2.0, left + width, y + lineHeight / 2.0};
            if (!b.within(panel_)) continue;
            bool free = true;
            // Boxes that only share an edge do not overlap: centres 100 and 116 give 92 to 108 and
            // 108 to 124, and both fit.
            for (const Box& t : taken_) free = free && !b.overlaps(t);
            if (!free) continue;
            taken_.push_back(b);
            return b;
        }
    }
    return std::nullopt;
}

}  // namespace render
