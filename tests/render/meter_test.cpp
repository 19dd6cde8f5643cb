// The meter unwraps the plugin's outputs once for every output: the rows it
// hands on tell the frames on which each output wrapped, however the frames
// come in blocks and however many of the old ones it has let go of.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "analysis.h"

namespace {

TEST(RenderMeter, RowsTellTheFramesOnWhichEachOutputWrapped) {
    // Outputs turning at speeds from far below to just under half a turn a
    // frame, each rotor at its own; the frames of the wraps by the plain
    // rule, output by output.
    const std::size_t frames = 60000;
    std::vector<float> out[render::rotorCount];
    std::vector<std::uint64_t> wraps[render::rotorCount];
    for (int r = 0; r < render::rotorCount; ++r) {
        double turns = 0.25 * r;
        for (std::size_t f = 0; f < frames; ++f) {
            const double perFrame =
                0.49 * std::fabs(std::sin(1e-4 * (r + 1) * static_cast<double>(f)));
            turns += perFrame;
            out[r].push_back(static_cast<float>(std::fmod(turns, 1.0) * 10.0));
            if (f > 0 && static_cast<double>(out[r][f]) - out[r][f - 1] < -5.0)
                wraps[r].push_back(f);
        }
        ASSERT_GT(wraps[r].size(), 1000u);
    }
    for (const std::uint32_t block : {1u, 97u, 256u, 4096u}) {
        render::SpeedMeter meter(48000.0);
        std::vector<std::uint64_t> told[render::rotorCount];
        std::uint64_t fed = 0;
        const auto take = [&](std::uint64_t to) {
            const render::Rows rows = meter.rows(fed, to, false);
            for (int r = 0; r < render::rotorCount; ++r) {
                for (std::size_t i = 0; i < rows.count; ++i)
                    ASSERT_EQ(rows.angle[r][i], out[r][fed + i]) << "frame " << fed + i;
                told[r].insert(told[r].end(), rows.wraps[r].at,
                               rows.wraps[r].at + rows.wraps[r].count);
            }
            fed = to;
        };
        for (std::size_t at = 0; at < frames; at += block) {
            const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(block, frames - at));
            meter.push(out[0].data() + at, out[1].data() + at, n);
            take(meter.measured());
        }
        meter.finish();
        take(meter.measured());
        for (int r = 0; r < render::rotorCount; ++r)
            EXPECT_EQ(told[r], wraps[r]) << render::rotorNames[r] << ", blocks of " << block;
    }
}

}  // namespace
