// Where the picture's labels go. On a long render the events and the moments
// the summary names fall within a few pixels of each other; each label takes
// the first free place near its point, in pixels of the picture, so that no
// label covers another, a marked point or the key.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace render {

// Pixels, y counted down from the top of the picture.
struct Box {
    double left, top, right, bottom;
    bool overlaps(const Box& o) const {
        return left < o.right && o.left < right && top < o.bottom && o.top < bottom;
    }
    bool within(const Box& o) const {
        return left >= o.left && right <= o.right && top >= o.top && bottom <= o.bottom;
    }
};

class LabelLayout {
public:
    // Label text, 10-point sans on the PNG and 11 on the SVG, is narrower than
    // this on average: the boxes err on the side of room.
    static constexpr double charWidth = 7.5;
    static constexpr double lineHeight = 16.0;
    static constexpr double gap = 8.0;  // from a label to its point or line

    explicit LabelLayout(Box panel) : panel_(panel) {}
    // Something no label may cover.
    void keepClear(const Box& b) { taken_.push_back(b); }
    static double width(const std::string& text);
    // A label for the point at x, y: its box, centred on each height of
    // `centres` in turn beside the point on the side preferred, then on the
    // other side unless `bothSides` is false; the first that lies in the
    // panel and covers nothing placed. None if every one does.
    std::optional<Box> place(double x, const std::vector<double>& centres, double width,
                             bool preferRight, bool bothSides = true);

private:
    Box panel_;
    std::vector<Box> taken_;
};

}  // namespace render
