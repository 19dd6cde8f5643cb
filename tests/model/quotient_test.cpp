// The fused quotient every sample uses on AArch64 and on 32-bit ARM cores
// with VFPv4 against the division it replaces, over many speeds at common
// and odd rates: any difference in one bit would change the outputs.
#include <gtest/gtest.h>

#include <cfenv>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>

#include "params/setters.h"
#include "rotor/core_features.h"
#include "rotor/rotor.h"

namespace {

// Rates as instantiate accepts them: single-precision values, from the
// smallest normal to the largest.
const float rates[] = {44100.0f, 48000.0f, 88200.0f, 96000.0f,  176400.0f, 192000.0f,
                       8000.0f,  22050.0f, 32000.0f, 12345.67f, 0.75f,     3.0f,
                       7.0f,     99999.9f, 1e7f,     FLT_MIN,   FLT_MAX,   1.0f / 3.0f};

class FusedQuotient : public testing::TestWithParam<float> {};

TEST_P(FusedQuotient, EqualsTheDivisionForEverySpeed) {
    if (!vortalix::fusedQuotients || !vortalix::coreHasFusedMultiplyAdd())
        GTEST_SKIP() << "this processor divides";
    const double rate = GetParam();
    // The reciprocal the rotor keeps, against the division's own rounding.
    const double y = vortalix::Rotor(rate, vortalix::hornDefaults).rateReciprocal;
    ASSERT_EQ(y, 1.0 / rate);
    // Speeds with random significands across the binades from 2^-24 Hz to
    // 2^5 Hz (beyond the fastest rotor), and every sample-sized step between.
    std::uint64_t s = 0x9E3779B97F4A7C15ull ^ static_cast<std::uint64_t>(rate);
    std::uint64_t differ = 0;
    constexpr std::uint64_t count = 100'000'000;
    for (std::uint64_t i = 0; i < count; ++i) {
        s ^= s << 13, s ^= s >> 7, s ^= s << 17;  // xorshift64
        const std::uint64_t exponent = 1023 - 24 + (s >> 59) % 30;
        const std::uint64_t bits = (exponent << 52) | (s & 0xFFFFFFFFFFFFFull);
        double a;
        std::memcpy(&a, &bits, sizeof a);
        if (vortalix::quotient<true>(a, rate, y) != a / rate) ++differ;
    }
    EXPECT_EQ(differ, 0u) << "of " << count << " speeds";
}

INSTANTIATE_TEST_SUITE_P(Rates, FusedQuotient, testing::ValuesIn(rates),
                         [](const testing::TestParamInfo<float>& i) {
                             return "rate" + std::to_string(i.index);
                         });

// The reciprocal is the nearest one also for a rotor made under another
// rounding mode, since a host may instantiate in its own.
TEST(FusedQuotient, ReciprocalIsNearestUnderEveryRoundingMode) {
    if (!vortalix::fusedQuotients) GTEST_SKIP() << "this processor divides";
    for (int mode : {FE_TOWARDZERO, FE_UPWARD, FE_DOWNWARD}) {
        for (float rate : rates) {
            const double nearest = 1.0 / static_cast<double>(rate);
            std::fesetround(mode);
            const double y = vortalix::nearestReciprocal(rate);
            std::fesetround(FE_TONEAREST);
            EXPECT_EQ(y, nearest) << "rate " << rate << " mode " << mode;
        }
    }
}

}  // namespace
