// The gnuplot script that draws a render's picture: the data blocks, then the
// speed panel, the angle strips and the close views, all on one page.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>
#include <set>
#include <tuple>

#include "analysis.h"
#include "decimal.h"
#include "label_layout.h"
#include "picture.h"

namespace render {
namespace {

// The picture's layout in pixels; every panel spans the same columns.
constexpr int pictureWidth = 1280;
constexpr int left = 90, right = 1250;
constexpr int columns = right - left;
// Its rows from the top: the title and the settings line, the speed panel,
// one angle strip per rotor below it, and the close views of rests, with a
// note above them when there are more rests than views. The captions sit
// at the foot of the page, however tall.
constexpr int titleRow = 22, settingsRow = 44;
constexpr int speedTop = 70, speedBottom = 420;
constexpr int stripTop = 440, stripHeight = 110, stripGap = 20;
constexpr int zoomNoteRow = 745;
constexpr int zoomTop = 770, zoomBottom = 960;
constexpr int captionFromFoot = 14, crowdCaptionFromFoot = 28;
// The page's height with close views and without.
constexpr int zoomedHeight = 1060, plainHeight = 800;
// The gap between close views side by side.
constexpr int zoomGap = 70;

// The angle axes reach this far beyond 0 and 360 degrees, so that a rotor at
// rest at either edge is drawn inside its panel, not under the frame.
constexpr double angleMargin = 20.0;
// Half the thickness of a still rotor's line, 0.8 pixels: in degrees once
// divided by the panel's height in pixels.
constexpr double linePad = 0.8 * (360.0 + 2.0 * angleMargin);

// A gnuplot single-quoted string: no escapes are processed inside, and a
// quote is written twice. Control characters have no place in a label.
std::string quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) {
        if (c == '\'')
            q += "''";
        else if (static_cast<unsigned char>(c) >= 0x20)
            q += c;
    }
    return q + "'";
}

// One column's range of angle as the wrapped segments it covers in degrees:
// all of 0..360 once it spans a turn, else one or two pieces. `pad` thickens
// a still rotor into a visible line, and may reach into the margin.
void angleSegments(const Turns& lo, const Turns& hi, double pad, double x, std::string& out) {
    auto segment = [&](double a, double b, double thick) {
        a = std::max(-thick, a - thick);
        b = std::min(360.0 + thick, b + thick);
        append(out, x);
        out += ' ';
        append(out, a, std::chars_format::fixed, 3);
        out += ' ';
        append(out, b - a, std::chars_format::fixed, 3);
        out += '\n';
    };
    // Every angle, and no more.
    const double span = hi.since(lo);
    if (span >= 1.0) {
        segment(0.0, 360.0, 0.0);
        return;
    }
    const double a = lo.degrees();
    const double b = a + span * 360.0;
    if (b <= 360.0) {
        segment(a, b, pad);
    } else {
        segment(a, 360.0, pad);
        segment(0.0, b - 360.0, pad);
    }
}

std::string number(double v, int decimals = 4) {
    std::string s;
    append(s, v, std::chars_format::fixed, decimals);
    return s;
}

// Screen fraction of a pixel row counted from the top.
std::string screenY(int px, int height) { return number(1.0 - static_cast<double>(px) / height); }
std::string screenX(int px) { return number(static_cast<double>(px) / pictureWidth); }

const char* rotorColours[rotorCount] = {"#d95f02", "#1b9e77"};

// The time axis's unit: the one that keeps its numbers readable.
struct TimeUnit {
    double seconds;
    const char* name;
};
TimeUnit timeUnit(double seconds) {
    if (seconds > 3.0 * 3600.0) return {3600.0, "h"};
    if (seconds > 900.0) return {60.0, "min"};
    if (seconds >= 1.0) return {1.0, "s"};
    if (seconds >= 1e-3) return {1e-3, "ms"};
    return {1e-6, "µs"};
}

// An event's dashed line across the panels, at `t` on the time axis.
std::string eventLine(int id, const std::string& t) {
    return "set arrow " + std::to_string(id) + " from " + t + ", graph 0 to " + t +
           ", graph 1 nohead dashtype 2 linecolor rgb '#707070'\n";
}

// Marks in pixel columns `xs`, in order, as runs, each mark within
// crowdGap pixels of the next. A run of more than crowdSize is a crowd, too
// close together to tell apart: dashed lines would merge into grey bands and
// points into a bead, with labels stacked over the curves. Each other mark
// stands apart, a run of its own.
constexpr double crowdGap = 6.0;
constexpr std::size_t crowdSize = 3;
struct Run {
    std::size_t first, end;
    bool crowd;
};
std::vector<Run> runsOf(const std::vector<double>& xs) {
    std::vector<Run> out;
    for (std::size_t first = 0; first < xs.size();) {
        std::size_t end = first + 1;
        while (end < xs.size() && std::fabs(xs[end] - xs[end - 1]) < crowdGap) ++end;
        if (end - first > crowdSize) {
            out.push_back({first, end, true});
        } else {
            for (std::size_t i = first; i < end; ++i) out.push_back({i, i + 1, false});
        }
        first = end;
    }
    return out;
}

// An event in a crowd: a tick down from the top of every panel, `length` a
// fraction of the picture's height.
std::string eventTick(int id, const std::string& t, const std::string& length) {
    return "set arrow " + std::to_string(id) + " from " + t + ", graph 1 rto first 0, screen -" +
           length + " nohead linecolor rgb '#707070'\n";
}

}  // namespace

struct Plotter::Script {
    Script(const Plotter& plotter, const Summary& outcomes, const PlotText& words)
        : p(plotter), summary(outcomes), text(words) {}

    const Plotter& p;
    const Summary& summary;
    const PlotText& text;
    const std::vector<Mark>& marks = summary.marks();
    const bool zoomed = !p.zooms_.empty();
    const int height = zoomed ? zoomedHeight : plainHeight;
    const std::uint64_t frames = std::max<std::uint64_t>(p.frames_, 1);
    const double seconds = static_cast<double>(frames) / p.rate_;
    const double unit = timeUnit(seconds).seconds;
    const char* unitName = timeUnit(seconds).name;
    // Fewer frames than pixel columns: each frame is a column of its own,
    // drawn at the middle of its sample period and as a point too, which a
    // line one pixel wide and a few high is not.
    const bool sparse = frames < static_cast<std::uint64_t>(columns);
    std::vector<Bucket> cols = sparse ? p.buckets_ : bucketColumns();
    // Events in crowds are ticks this long, in pixels, and not lines.
    static constexpr double tickLength = 6.0;
    const std::vector<Run> runs = eventRuns();
    float top = 1.0f;  // the highest speed drawn
    std::string s;

    // Each column holds the buckets that start within it.
    std::vector<Bucket> bucketColumns() const {
        std::vector<Bucket> out(columns);
        for (std::size_t i = 0; i < p.buckets_.size(); ++i) {
            const Bucket& b = p.buckets_[i];
            if (!b.used) continue;
            const auto start = static_cast<double>(i * p.stride_);
            const std::size_t c = std::min<std::size_t>(
                columns - 1,
                static_cast<std::size_t>(start / static_cast<double>(p.frames_) * columns));
            Bucket& col = out[c];
            if (col.used)
                col.merge(b);
            else
                col = b;
        }
        return out;
    }
    // An event's pixel column, as the speed panel's Axes place its time.
    double eventX(std::size_t i) const {
        return left + static_cast<double>(marks[i].frame) / p.rate_ / seconds * columns;
    }
    std::vector<Run> eventRuns() const {
        std::vector<double> xs(marks.size());
        for (std::size_t i = 0; i < marks.size(); ++i) xs[i] = eventX(i);
        return runsOf(xs);
    }
    bool anyCrowd() const {
        return std::any_of(runs.begin(), runs.end(), [](const Run& r) { return r.crowd; });
    }

    double columnTime(std::size_t c) const {
        const double each = sparse ? static_cast<double>(frames) : static_cast<double>(columns);
        return (static_cast<double>(c) + 0.5) / each * seconds / unit;
    }

    std::string build() {
        terminal();
        data();
        page();
        speedPanel();
        angleStrips();
        if (zoomed) closeViews();
        s += "unset multiplot\n";
        return s;
    }

    void terminal() {
        if (p.format_ == PlotFormat::Svg) {
            s += "set terminal svg size " + std::to_string(pictureWidth) + "," +
                 std::to_string(height) + " font 'sans,11' noenhanced background '#ffffff'\n";
        } else {
            s += "set terminal pngcairo size " + std::to_string(pictureWidth) + "," +
                 std::to_string(height) + " font 'sans,10' noenhanced\n";
        }
        s += "set encoding utf8\nset output\n";  // standard output, a pipe the tool reads
    }

    void data() {
        // Speeds: each column's range, drawn in the order the frames went
        // through it, so steps show as steps.
        s += "$speed << EOD\n";
        for (std::size_t c = 0; c < cols.size(); ++c) {
            const Bucket& col = cols[c];
            if (!col.used) continue;
            for (int pass = 0; pass < 2; ++pass) {
                append(s, columnTime(c));
                for (const Stretch& st : col.rotor) {
                    const bool rising = st.hzFirst <= st.hzLast;
                    const float v = (pass == 0) == rising ? st.hz.lo : st.hz.hi;
                    s += ' ';
                    append(s, v, std::chars_format::fixed, 5);
                    top = std::max(top, st.hz.hi);
                }
                s += '\n';
            }
        }
        s += "EOD\n";
        for (int r = 0; r < rotorCount; ++r) {
            s += std::string("$angle") + rotorNames[r] + " << EOD\n";
            for (std::size_t c = 0; c < cols.size(); ++c)
                if (cols[c].used)
                    angleSegments(cols[c].rotor[r].turns.lo, cols[c].rotor[r].turns.hi,
                                  linePad / stripHeight, columnTime(c), s);
            s += "EOD\n";
            if (!sparse) continue;
            // A column holds one frame and the step from the one before,
            // forwards: the frame's own angle is the top of its range.
            s += std::string("$point") + rotorNames[r] + " << EOD\n";
            for (std::size_t c = 0; c < cols.size(); ++c) {
                if (!cols[c].used) continue;
                append(s, columnTime(c));
                s += ' ';
                append(s, cols[c].rotor[r].turns.hi.degrees(), std::chars_format::fixed, 3);
                s += '\n';
            }
            s += "EOD\n";
        }
    }

    // A frame's point, in a sparse picture.
    static std::string framePoints(const char* colour) {
        return std::string(" with points pointtype 7 pointsize 0.8 linecolor rgb '") + colour +
               "' notitle";
    }

    // The titles, the caption, and what every panel shares: its columns and
    // the events' lines.
    void page() {
        s += "set multiplot\n";
        s += "set label 901 " + quoted(text.title) + " at screen 0.5, screen " +
             screenY(titleRow, height) + " center font 'sans,14'\n";
        s += "set label 902 " + quoted(text.settings) + " at screen 0.5, screen " +
             screenY(settingsRow, height) + " center\n";
        const std::string caption =
            "Angles: each pixel column shows every angle its frames passed through; a full band is "
            "a turn or more per column. Dashed lines: events. Dots: a rotor reaches its speed; "
            "triangles: a rotor comes to rest.";
        s += "set label 903 " + quoted(caption) + " at screen 0.5, screen " +
             screenY(height - captionFromFoot, height) + " center font 'sans,9'\n";
        s += "set lmargin at screen " + screenX(left) + "\nset rmargin at screen " +
             screenX(right) + "\n";
        s += "set grid\nset key top right horizontal opaque box samplen 2 width 1\n";
        // Labels on a white ground, readable where a curve passes under them.
        s += "set style textbox opaque noborder margins 1,1\n";
        s += "set xrange [0:" + number(seconds / unit, 6) + "]\n";
        if (anyCrowd()) {
            s += "set label 905 " +
                 quoted(
                     "Ticks along the top of the panels: events too close together to draw "
                     "apart, one tick a pixel column.") +
                 " at screen 0.5, screen " + screenY(height - crowdCaptionFromFoot, height) +
                 " center font 'sans,9'\n";
        }
        // Ticks each in the middle of its pixel column, so that neighbours
        // join up; the crowds' labels start below them.
        const std::string tick = number(tickLength / height);
        for (const Run& run : runs) {
            double column = -1.0;
            for (std::size_t i = run.first; i < run.end; ++i) {
                const int id = static_cast<int>(i) + 1;
                if (!run.crowd) {
                    s += eventLine(id,
                                   number(static_cast<double>(marks[i].frame) / p.rate_ / unit, 6));
                } else if (std::floor(eventX(i)) != column) {
                    column = std::floor(eventX(i));
                    const double t = (column + 0.5 - left) / columns * seconds / unit;
                    s += eventTick(id, number(t, 6), tick);
                }
            }
        }
    }

    // The speed panel's axes in pixels: labels are placed in pixels, on the
    // same ones gnuplot draws time and speed on.
    struct Axes {
        static constexpr double panelTop = speedTop, panelBottom = speedBottom;
        double seconds;
        double top;  // Hz
        // A little below 0, so that a rotor at rest, and its mark, lie inside the panel.
        double bottom() const { return -0.03 * top; }
        double x(double t) const { return left + t / seconds * columns; }
        double y(double hz) const {
            return panelBottom - (hz - bottom()) / (top - bottom()) * (panelBottom - panelTop);
        }
    };
    std::string screen(double x, double y) const {
        return "screen " + number(x / pictureWidth, 5) + ", screen " + number(1.0 - y / height, 5);
    }

    // A rotor reaching its speed or coming to rest, as a point on the speed panel.
    struct Moment {
        double x, y;
        int rotor;
        bool reached;
        std::string text;
        bool crowded = false;  // in a crowd of the rotor's moments: a small point, unnamed
    };
    std::vector<Moment> momentsOn(const Axes& axes) const {
        std::vector<Moment> moments;
        for (int r = 0; r < rotorCount; ++r) {
            const std::size_t first = moments.size();
            for (const Summary::Outcome& o : summary.outcomes(r)) {
                if (o.kind != Summary::Outcome::Reached && o.kind != Summary::Outcome::Rested)
                    continue;
                if (summary.returnedInTime(o)) continue;
                const bool reached = o.kind == Summary::Outcome::Reached;
                const double t = static_cast<double>(o.frame) / p.rate_;
                const double after = static_cast<double>(o.frame - marks[o.mark].frame) / p.rate_;
                char buf[64];
                if (reached)
                    std::snprintf(buf, sizeof buf, "%.4g Hz, %.3f s", o.target, after);
                else
                    std::snprintf(buf, sizeof buf, "rest %.1f°, %.3f s", o.value, after);
                moments.push_back({axes.x(t), axes.y(reached ? o.target : 0.0), r, reached, buf});
            }
            std::vector<double> xs;
            xs.reserve(moments.size() - first);
            for (std::size_t i = first; i < moments.size(); ++i) xs.push_back(moments[i].x);
            for (const Run& run : runsOf(xs))
                for (std::size_t i = run.first; i < run.end; ++i)
                    moments[first + i].crowded = run.crowd;
        }
        // One point of a kind a pixel in a crowd: gnuplot draws no more.
        std::set<std::tuple<int, bool, double, double>> drawn;
        moments.erase(std::remove_if(moments.begin(), moments.end(),
                                     [&](const Moment& m) {
                                         return m.crowded &&
                                                !drawn
                                                     .insert({m.rotor, m.reached, std::floor(m.x),
                                                              std::floor(m.y)})
                                                     .second;
                                     }),
                      moments.end());
        return moments;
    }

    // The speed panel, with the events named and the summary's moments marked.
    void speedPanel() {
        s += "set tmargin at screen " + screenY(speedTop, height) + "\nset bmargin at screen " +
             screenY(speedBottom, height) + "\n";
        const Axes axes{seconds, top * 1.4};
        LabelLayout layout({static_cast<double>(left), Axes::panelTop, static_cast<double>(right),
                            Axes::panelBottom});
        layout.keepClear(
            {right - 170.0, Axes::panelTop, static_cast<double>(right), Axes::panelTop + 26.0});
        leaderBase = static_cast<int>(marks.size()) + 1;
        leader = leaderBase;

        // The points stay clear of every label. The crowds' labels first, in
        // the rows at the top; then the summary's moments, so they sit next
        // to their points; then the events standing apart.
        const std::vector<Moment> moments = momentsOn(axes);
        for (const Moment& m : moments)
            layout.keepClear({m.x - 6.0, m.y - 6.0, m.x + 6.0, m.y + 6.0});
        crowdLabels(layout);
        const std::size_t maxMomentLabels = 40;
        std::size_t tried = 0;
        for (const Moment& m : moments) {
            s += "set label " + std::to_string(labelId++) + " '' at " + screen(m.x, m.y) +
                 " point pointtype " + (m.reached ? "7" : "9") + " pointsize " +
                 (m.crowded ? "0.8" : "1.6") + " linecolor rgb '" + rotorColours[m.rotor] +
                 "' front\n";
            if (!m.crowded && tried++ < maxMomentLabels) momentLabel(layout, m);
        }
        apartLabels(layout);
        s += labels;
        s += "set ylabel 'speed (Hz)'\nset format x ''\nset yrange [" + number(axes.bottom()) +
             ":" + number(axes.top) + "]\n";
        s += "plot $speed using 1:2 with lines linewidth 2 linecolor rgb '" +
             std::string(rotorColours[0]) +
             "' title 'horn', '' using 1:3 with lines linewidth 2 linecolor rgb '" +
             rotorColours[1] + "' title 'drum'";
        // The second row of a column's pair is the speed its frame ends on.
        if (sparse)
            s += ", '' using 1:2 every 2::1" + framePoints(rotorColours[0]) +
                 ", '' using 1:3 every 2::1" + framePoints(rotorColours[1]);
        s += "\n";
        for (int i = firstLabel; i < labelId; ++i) s += "unset label " + std::to_string(i) + "\n";
        for (int i = leaderBase; i < leader; ++i) s += "unset arrow " + std::to_string(i) + "\n";
    }

    // The speed panel's labels, set once its points are: their commands, the
    // next label's id (after the page's own, 901 and on), and the ids of the
    // arrows, after the events', that lead from a label moved away to its point.
    static constexpr int firstLabel = 1000;
    std::string labels;
    int labelId = firstLabel;
    int leaderBase = 0;
    int leader = 0;

    void label(const std::string& words, const Box& b, const char* colour) {
        labels += "set label " + std::to_string(labelId++) + " " + quoted(words) + " at " +
                  screen(b.left + 2.0, (b.top + b.bottom) / 2.0) + " left boxed front";
        if (colour != nullptr) labels += std::string(" textcolor rgb '") + colour + "'";
        labels += "\n";
    }

    // Horn labels above their point, drum labels below it (a rest lies on the
    // axis: both above); further away in that direction, then the other, where
    // that place is taken. Near the right edge they lead up to the point.
    void momentLabel(LabelLayout& layout, const Moment& m) {
        const double dir = m.rotor == 0 || !m.reached ? -1.0 : 1.0;
        const std::size_t places = 12;
        std::vector<double> centres;
        centres.reserve(2 * places);
        const double near = LabelLayout::lineHeight * 0.5 + 2.0;
        for (std::size_t k = 0; k < places; ++k)
            centres.push_back(m.y +
                              dir * (near + static_cast<double>(k) * LabelLayout::lineHeight));
        for (std::size_t k = 0; k < places; ++k)
            centres.push_back(m.y -
                              dir * (near + static_cast<double>(k) * LabelLayout::lineHeight));
        const std::optional<Box> b =
            layout.place(m.x, centres, LabelLayout::width(m.text), m.x < left + 0.8 * columns);
        if (!b) return;
        label(m.text, *b, rotorColours[m.rotor]);
        const double cy = (b->top + b->bottom) / 2.0;
        if (std::fabs(cy - m.y) > 1.5 * LabelLayout::lineHeight) {
            const double ex = b->left > m.x ? b->left : b->right;
            labels += "set arrow " + std::to_string(leader++) + " from " + screen(m.x, m.y) +
                      " to " + screen(ex, cy) + " nohead linewidth 0.5 linecolor rgb '" +
                      rotorColours[m.rotor] + "' front\n";
        }
    }

    // The events' labels along the top, in rows downwards beside their
    // lines, at most maxEventLabels: where events crowd, the first few of
    // each crowd and a count of the others, in the rows above the highest
    // speed (drawn at 1/1.4 of the axis); then each event standing apart,
    // those past the bound or with no place free counted in one more label.
    static constexpr std::size_t maxEventLabels = 24;
    static constexpr int eventRows = 20;
    static constexpr int crowdRows = 5;
    std::size_t eventsNamed = 0;

    // The rows' heights, below the ticks in a crowd.
    static std::vector<double> eventCentres(bool crowd) {
        std::vector<double> centres;
        centres.reserve(eventRows);
        for (int k = 0; k < eventRows; ++k)
            centres.push_back(Axes::panelTop + 4.0 + LabelLayout::lineHeight * (0.5 + k) +
                              (crowd ? tickLength - 3.0 : 0.0));
        return centres;
    }
    bool nameEvent(LabelLayout& layout, std::size_t i, const std::vector<double>& centres,
                   bool bothSides) {
        if (eventsNamed == maxEventLabels) return false;
        const double x = eventX(i);
        const std::string& words = marks[i].label;
        const std::optional<Box> b = layout.place(x, centres, LabelLayout::width(words),
                                                  x < left + 0.8 * columns, bothSides);
        if (!b) return false;
        label(words, *b, nullptr);
        ++eventsNamed;
        return true;
    }

    void crowdLabels(LabelLayout& layout) {
        const std::vector<double> centres = eventCentres(true);
        const std::vector<double> names(centres.begin(), centres.begin() + crowdRows);
        for (const Run& run : runs) {
            if (!run.crowd) continue;
            // In order down one side, one row left for the count.
            std::size_t i = run.first;
            while (i - run.first < crowdRows - 1 && nameEvent(layout, i, names, false)) ++i;
            if (i < run.end) countLabel(layout, eventX(i), run.end - i, i > run.first, centres);
        }
    }

    void apartLabels(LabelLayout& layout) {
        const std::vector<double> centres = eventCentres(false);
        std::size_t unnamed = 0;
        std::size_t first = 0;
        for (const Run& run : runs) {
            if (run.crowd || nameEvent(layout, run.first, centres, true)) continue;
            if (unnamed++ == 0) first = run.first;
        }
        if (unnamed > 0) countLabel(layout, eventX(first), unnamed, true, centres);
    }

    // "and 994 more events" at `x`, else at the panel's left edge; "1000
    // events" where none of them was named.
    void countLabel(LabelLayout& layout, double x, std::size_t count, bool more,
                    const std::vector<double>& centres) {
        const std::string words = (more ? "and " : "") + std::to_string(count) +
                                  (more ? " more" : "") + (count == 1 ? " event" : " events");
        const double width = LabelLayout::width(words);
        for (const double at : {x, static_cast<double>(left)}) {
            if (const std::optional<Box> b =
                    layout.place(at, centres, width, at < left + 0.8 * columns)) {
                label(words, *b, nullptr);
                return;
            }
        }
    }

    void angleStrips() {
        // One strip of angles per rotor.
        s += "set yrange [" + number(-angleMargin, 0) + ":" + number(360.0 + angleMargin, 0) +
             "]\nset ytics 0, 90, 360\nunset key\n";
        for (int r = 0; r < rotorCount; ++r) {
            const int topPx = stripTop + r * (stripHeight + stripGap);
            s += "set tmargin at screen " + screenY(topPx, height) + "\nset bmargin at screen " +
                 screenY(topPx + stripHeight, height) + "\n";
            s += std::string("set ylabel '") + rotorNames[r] + " angle (°)'\n";
            if (r == rotorCount - 1)
                s += std::string("set format x '%g'\nset xlabel 'time (") + unitName + ")'\n";
            s += std::string("plot $angle") + rotorNames[r] +
                 " using 1:2:(0):3 with vectors nohead linewidth 1 "
                 "linecolor rgb '" +
                 rotorColours[r] + "'";
            if (sparse)
                s += std::string(", $point") + rotorNames[r] + " using 1:2" +
                     framePoints(rotorColours[r]);
            s += "\n";
        }
        s += "unset arrow\nunset xlabel\n";
    }

    // Close views of the seconds before each rest, side by side below the strips.
    void closeViews() {
        const int gap = zoomGap;
        const int n = static_cast<int>(p.zooms_.size());
        const int width = (columns - (n - 1) * gap) / n;
        for (int k = 0; k < n; ++k) closeView(k, left + k * (width + gap), width, n > 2);
        if (p.restCount_ > p.zooms_.size()) {
            s += "set label 904 " +
                 quoted("close views of the last " + std::to_string(p.zooms_.size()) + " of " +
                        std::to_string(p.restCount_) + " rests") +
                 " at screen 0.5, screen " + screenY(zoomNoteRow, height) + " center\n";
        }
    }

    // Rest `k`'s view, `width` pixels wide from `x0`; `small` titles when
    // more than two share the row.
    void closeView(int k, int x0, int width, bool small) {
        const Zoom& z = p.zooms_[static_cast<std::size_t>(k)];
        const std::string name = std::string("$zoom") + std::to_string(k);
        s += name + " << EOD\n";
        zoomData(z, width);
        s += "EOD\n";
        s += "set lmargin at screen " + screenX(x0) + "\nset rmargin at screen " +
             screenX(x0 + width) + "\n";
        s += "set tmargin at screen " + screenY(zoomTop, height) + "\nset bmargin at screen " +
             screenY(zoomBottom, height) + "\n";
        s += "set xrange [" + number(-Plotter::zoomBefore) + ":" + number(Plotter::zoomAfter) +
             "]\nset xtics 0.5\n";
        s += "set xlabel 'seconds from the rest'\nset ylabel '" + std::string(rotorNames[z.rotor]) +
             " angle (°)'\n";
        char title[128];
        std::snprintf(title, sizeof title, "%s at rest at %.1f° from %.3f s", rotorNames[z.rotor],
                      z.degrees, static_cast<double>(z.frame) / p.rate_);
        s += "set title " + quoted(title) + (small ? " font 'sans,9'" : "") + "\n";
        // The rest angle as a dashed line; a rest at 0 is at 360 too, where
        // the last turn up to it ends.
        const double rest = z.degrees >= 360.0 ? 0.0 : z.degrees;
        restLine(1, rest);
        if (rest == 0.0) restLine(3, 360.0);
        s += "set arrow 2 from 0, graph 0 to 0, graph 1 nohead dashtype 3 linecolor rgb "
             "'#404040'\n";
        s += "plot " + name + " using 1:2:(0):3 with vectors nohead linewidth 1 linecolor rgb '" +
             rotorColours[z.rotor] + "'\n";
        s += "unset arrow\nunset title\n";
    }

    // The view's columns, each holding the fine buckets that start in it.
    void zoomData(const Zoom& z, int width) {
        std::vector<Range<Turns>> zc(static_cast<std::size_t>(width));
        const double from = static_cast<double>(z.frame) - Plotter::zoomBefore * p.rate_;
        const double span = (Plotter::zoomBefore + Plotter::zoomAfter) * p.rate_;
        for (const Fine& f : z.fine) {
            const auto at = static_cast<double>(f.index * p.fineStride_);
            const std::size_t c = std::min<std::size_t>(
                static_cast<std::size_t>(width - 1),
                static_cast<std::size_t>(std::max(0.0, (at - from) / span * width)));
            zc[c].take(f.turns);
        }
        for (std::size_t c = 0; c < zc.size(); ++c) {
            if (zc[c].empty()) continue;
            const double x = -Plotter::zoomBefore + (static_cast<double>(c) + 0.5) / width *
                                                        (Plotter::zoomBefore + Plotter::zoomAfter);
            angleSegments(zc[c].lo, zc[c].hi, linePad / (zoomBottom - zoomTop), x, s);
        }
    }

    void restLine(int id, double degrees) {
        s += "set arrow " + std::to_string(id) + " from graph 0, first " + number(degrees) +
             " to graph 1, first " + number(degrees) +
             " nohead dashtype 2 linecolor rgb '#404040'\n";
    }
};

std::string Plotter::script(const Summary& summary, const PlotText& text) const {
    return Script(*this, summary, text).build();
}

}  // namespace render
