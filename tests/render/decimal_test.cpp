// The CSV's number formatting against std::to_chars, whose text it must
// give byte for byte.
#include "decimal.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

// Without a precision, to_chars writes the fewest digits that read back as the same float. It ends
// the text with no null byte, so the returned end pointer is what bounds the string.
std::string library(float v) {
    char buf[render::maxFixedChars];
    return {buf, std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed).ptr};
}
std::string library(double v, int places) {
    char buf[render::maxFixedChars];
    return {buf, std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, places).ptr};
}
std::string ours(float v) {
    char buf[render::maxFixedChars];
    return {buf, render::fixedShortest(buf, v)};
}
// The number of places is a template argument, so the run-time value has to pick one of two
// instantiations. 6 picks the first and any other value the second; the tests below pass 6 and 7.
std::string ours(double v, int places) {
    char buf[render::maxFixedChars];
    return {buf, places == 6 ? render::fixedPlaces<6>(buf, v) : render::fixedPlaces<7>(buf, v)};
}

}  // namespace

TEST(RenderDecimal, ShortestFloatIsTheLibrarysText) {
    // Every 241st float from 0 to 16 (the outputs' range and past it), and the
    // values at the edges of the short way: powers of two, where the
    // neighbour below is nearer, the smallest and largest, not-a-number.
    std::uint32_t top = 0;
    // Non-negative floats sort as their bit patterns do, so counting up to 16's pattern visits
    // them in rising order, the denormals first. 16.0f is 0x41800000, or 1098907648, which in
    // steps of 241 makes 4559783 values.
    const float sixteen = 16.0f;
    std::memcpy(&top, &sixteen, sizeof top);
    int checked = 0;
    for (std::uint32_t bits = 0; bits <= top; bits += 241) {
        float v = 0.0f;
        std::memcpy(&v, &bits, sizeof v);
        // The comparison is of text, so not-a-number can be compared and a lost minus sign on zero
        // shows.
        ASSERT_EQ(ours(v), library(v)) << "bits " << bits;
        ++checked;
    }
    for (int e = -20; e <= 5; ++e) {
        const float p = std::ldexp(1.0f, e);
        for (float v : {p, std::nextafter(p, 0.0f), std::nextafter(p, 100.0f)})
            ASSERT_EQ(ours(v), library(v)) << v;
    }
    for (float v :
         {-0.0f, -1.5f, 10.0f, std::nextafter(10.0f, 0.0f), 1e-30f,
          std::numeric_limits<float>::denorm_min(), std::numeric_limits<float>::max(),
          std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()})
        EXPECT_EQ(ours(v), library(v)) << v;
    // A loop cut short, say by a wrong upper bound, would otherwise pass having compared next to
    // nothing.
    EXPECT_GT(checked, 4000000);
}

TEST(RenderDecimal, FixedPlacesAreTheLibrarysTextRoundedHalfToEven) {
    // The fixed seed repeats the same draws on every run. The kinds share this generator by
    // reference, so their order in the table is part of what each of them draws.
    std::mt19937_64 random(20261231);
    const struct {
        const char* name;
        std::function<double()> draw;
    } kinds[] = {
        {"speeds", [&] { return std::uniform_real_distribution<double>(-20.0, 20.0)(random); }},
        {"times of a day's frames",
         [&] { return static_cast<double>(random() % 4147200000ULL) / 48000.0; }},
        // Halves of the last place, exactly: 0.0078125 to 6 places.
        {"binary fractions",
         [&] {
             // A division by a power of two is exact, so real ties turn up: 1/128 = 0.0078125 lies
             // midway between 0.007812 and 0.007813, and the even last digit gives 0.007812.
             return std::ldexp(static_cast<double>(random() % 100000),
                               -static_cast<int>(random() % 30));
         }},
        {"near zero", [&] { return std::uniform_real_distribution<double>(-1e-5, 1e-5)(random); }},
        {"any bits",
         [&] {
             // Raw bits reach infinities, not-a-number and magnitudes near 1e308, whose fixed text
             // runs past 300 digits and must still fit the buffer.
             const std::uint64_t bits = random();
             double v = 0.0;
             std::memcpy(&v, &bits, sizeof v);
             return v;
         }},
    };
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.name);
        for (int i = 0; i < 200000; ++i) {
            const double v = kind.draw();
            for (int places : {6, 7}) ASSERT_EQ(ours(v, places), library(v, places)) << v;
        }
    }
    for (double v :
         {0.0, -0.0, 0.0078125, -0.0078125, 1e-300, 1099511627776.5, 1e20,
          std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()})
        for (int places : {6, 7}) EXPECT_EQ(ours(v, places), library(v, places)) << v;
}

TEST(RenderDecimal, WholeNumbersAreTheLibrarysText) {
    // Every power of ten and its neighbours, where the digit count changes,
    // the ends of the range, and random numbers of every length.
    std::vector<std::uint64_t> values = {0, 1, std::numeric_limits<std::uint64_t>::max()};
    // The last pass has k = 19 and p = 10^19, which still fits in 64 bits; the shift is then 57,
    // below the width of the type.
    for (std::uint64_t p = 10, k = 1; k < 20; ++k, p *= 10) {
        values.insert(values.end(), {p - 1, p, p + 1});
        values.push_back((std::uint64_t{1} << (k * 3)) - 1);
        values.push_back(std::uint64_t{1} << (k * 3));
    }
    std::mt19937_64 rng(7);
    // Unshifted draws would nearly all have 19 or 20 digits. The random shift of 0 to 63 spreads
    // them over the shorter lengths.
    for (int i = 0; i < 100000; ++i) values.push_back(rng() >> (rng() % 64));
    for (const std::uint64_t v : values) {
        char ours[24];
        char theirs[24];
        // With 0 as the last argument the text must be the bare integer. The longest has 20
        // digits, within the 24 bytes.
        const std::string a(ours, render::fixed_detail::placed(ours, v, 0));
        const std::string b(theirs, std::to_chars(theirs, theirs + sizeof theirs, v).ptr);
        ASSERT_EQ(a, b) << v;
    }
}
