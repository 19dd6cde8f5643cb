// The picture's scans: the bounds of a run of values, and the turns of each
// fine step, against the plain rule applied output by output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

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

// The keys of each step's lowest and highest turns, with the output before
// it (the first output standing for it), by next() on every output.
std::vector<std::pair<std::int64_t, std::int64_t>> stepByOutput(const std::vector<float>& out,
                                                                std::size_t first,
                                                                std::size_t step) {
    TurnCount count;
    std::vector<std::pair<std::int64_t, std::int64_t>> steps;
    std::int64_t before = TurnCount::key(TurnCount{}.next(out[0]));
    for (std::size_t i = 0; i < out.size();) {
        const std::size_t end = std::min(out.size(), i + first);
        first = step;
        std::int64_t lo = before;
        std::int64_t hi = before;
        for (; i < end; ++i) {
            before = TurnCount::key(count.next(out[i]));
            lo = std::min(lo, before);
            hi = std::max(hi, before);
        }
        steps.emplace_back(lo, hi);
    }
    return steps;
}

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
        for (std::size_t step = 1; step <= 5; ++step) {
            for (std::size_t first = 1; first <= step; ++first) {
                TurnCount count;
                std::vector<std::pair<std::int64_t, std::int64_t>> got;
                count.steps(c.out.data(), c.out.size(), first, step,
                            [&](std::int64_t lo, std::int64_t hi) { got.emplace_back(lo, hi); });
                EXPECT_EQ(got, stepByOutput(c.out, first, step))
                    << c.name << ", steps of " << step << ", the first " << first;
                TurnCount reference;
                for (const float v : c.out) reference.next(v);
                EXPECT_EQ(TurnCount::key(count.turns()), TurnCount::key(reference.turns()))
                    << c.name;
            }
        }
    }
}

}  // namespace
