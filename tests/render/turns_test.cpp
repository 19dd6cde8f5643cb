// The picture's scans: the bounds of a run of values, and the turns of each
// fine step, against the plain rule applied output by output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "analysis.h"
#include "bounds.h"
#include "picture.h"

namespace {

using render::TurnCount;

// Every length around the lanes and their multiples, the extremes anywhere.
TEST(RenderBounds, AreTheLowestAndHighestWhereverTheyLie) {
    for (std::size_t n = 1; n <= 11; ++n) {
        for (std::size_t at = 0; at < n; ++at) {
            std::vector<double> v(n, 1.0);
            v[at] = -2.0;
            v[n - 1 - at] = 3.0;
            double lo = 0.0;
            double hi = 0.0;
            render::boundsOf(
                n, [&](std::size_t k) { return v[k]; }, lo, hi);
            EXPECT_EQ(lo, *std::min_element(v.begin(), v.end())) << n << " " << at;
            EXPECT_EQ(hi, *std::max_element(v.begin(), v.end())) << n << " " << at;
        }
    }
}

// The plain rule, output by output: a drop of more than half a turn is a
// wrap, and an output of a whole turn is the next turn's 0.
std::vector<std::int64_t> turnsByOutput(const std::vector<float>& out) {
    std::vector<std::int64_t> keys;
    std::int64_t wraps = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (i > 0 && static_cast<double>(out[i]) - static_cast<double>(out[i - 1]) < -5.0) ++wraps;
        const render::Turns t = out[i] >= 10.0f ? render::Turns{wraps + 1, out[i] - 10.0f}
                                                : render::Turns{wraps, out[i]};
        keys.push_back(TurnCount::key(t));
    }
    return keys;
}

// The keys of each step's lowest and highest turns, with the output before
// it (the first output standing for it).
std::vector<std::pair<std::int64_t, std::int64_t>> stepByOutput(const std::vector<float>& out,
                                                                std::size_t first,
                                                                std::size_t step) {
    const std::vector<std::int64_t> keys = turnsByOutput(out);
    std::vector<std::pair<std::int64_t, std::int64_t>> steps;
    std::int64_t before = keys[0];
    for (std::size_t i = 0; i < out.size();) {
        const std::size_t end = std::min(out.size(), i + first);
        first = step;
        std::int64_t lo = before;
        std::int64_t hi = before;
        for (; i < end; ++i) {
            before = keys[i];
            lo = std::min(lo, before);
            hi = std::max(hi, before);
        }
        steps.emplace_back(lo, hi);
    }
    return steps;
}

// The meter unwraps the outputs, the picture counts turns from the wraps it
// found: together, the plain rule, however the outputs come in blocks and
// however many steps the picture takes a call (its count carried between).
TEST(RenderTurnSteps, AreTheTurnsOfEachOutput) {
    const struct {
        const char* name;
        std::vector<float> out;
    } cases[] = {
        {"a wrap within a step", {9.7f, 9.8f, 9.9f, 0.0f, 0.1f, 0.2f, 0.3f, 0.4f, 0.5f}},
        {"a wrap between steps", {9.5f, 9.6f, 9.7f, 9.8f, 0.1f, 0.2f, 0.3f, 0.4f, 0.5f}},
        {"an output of 10", {9.8f, 9.9f, 10.0f, 0.1f, 0.2f, 0.3f, 10.0f, 0.0f, 0.1f}},
        {"a drop of half a turn is no wrap", {9.0f, 9.5f, 4.5f, 4.6f, 4.7f, 4.8f, 9.9f, 4.9f}},
        {"a drop of just over half a turn is one", {9.0f, 9.5f, 4.4999f, 4.6f, 9.6f, 4.5f}},
        {"at rest", {3.0f, 3.0f, 3.0f, 3.0f, 3.0f, 3.0f, 3.0f}},
        {"fast: a wrap in every step", {0.0f, 4.0f, 8.0f, 2.0f, 6.0f, 0.0f, 4.0f, 8.0f, 2.0f}},
    };
    for (const auto& c : cases) {
        for (std::size_t block = 1; block <= 4; ++block) {
            // The outputs a block at a time, as the meter takes them.
            render::AngleUnwrap unwrap;
            std::vector<double> turns(c.out.size());
            std::vector<std::uint64_t> wraps;
            for (std::size_t at = 0; at < c.out.size(); at += block) {
                const std::size_t n = std::min(block, c.out.size() - at);
                unwrap.run(c.out.data() + at, turns.data() + at, n,
                           [&](std::size_t i) { wraps.push_back(at + i); });
            }
            for (std::size_t step = 1; step <= 5; ++step) {
                for (std::size_t first = 1; first <= step; ++first) {
                    for (std::size_t perCall = 1; perCall <= 3; ++perCall) {
                        TurnCount count;
                        std::vector<std::pair<std::int64_t, std::int64_t>> got;
                        const std::uint64_t* wrap = wraps.data();
                        std::size_t firstOfCall = first;
                        for (std::size_t at = 0; at < c.out.size();) {
                            const std::size_t n =
                                std::min(c.out.size() - at, firstOfCall + (perCall - 1) * step);
                            count.steps(c.out.data() + at, at, n, wrap, wraps.data() + wraps.size(),
                                        firstOfCall, step, [&](std::int64_t lo, std::int64_t hi) {
                                            got.emplace_back(lo, hi);
                                        });
                            at += n;
                            firstOfCall = step;
                        }
                        EXPECT_EQ(got, stepByOutput(c.out, first, step))
                            << c.name << ", blocks of " << block << ", steps of " << step
                            << ", the first " << first << ", " << perCall << " a call";
                        EXPECT_EQ(TurnCount::key(count.turns()), turnsByOutput(c.out).back())
                            << c.name;
                        EXPECT_EQ(wrap, wraps.data() + wraps.size()) << c.name;
                    }
                }
            }
        }
    }
}

}  // namespace
