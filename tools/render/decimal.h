// Numbers as text through std::to_chars: the same digits whatever the locale,
// and a float's shortest form reads back as the very float.
#pragma once

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace render {

template <class T, class... Format>
void append(std::string& out, T value, Format... format) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, value, format...);
    out.append(buf, r.ptr);
}

// The shortest text that reads back as `v`.
inline std::string shortest(float v) {
    std::string s;
    append(s, v);
    return s;
}

// Seconds as the summary and the messages show them, to the millisecond.
inline std::string secondsText(double s) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3f s", s);
    return buf;
}

// "1 frame", "2 frames".
inline std::string counted(std::uint64_t n, const char* noun) {
    return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

// The CSV's numbers, the same text as std::to_chars gives in a few times
// fewer instructions: the decimal digits worked out from the binary value
// with integers, exactly. Each writes from `first`, which has room for
// `maxFixedChars`, and returns the end.
inline constexpr std::size_t maxFixedChars = 330;

namespace fixed_detail {

inline constexpr std::uint64_t pow10[] = {1ULL,
                                          10ULL,
                                          100ULL,
                                          1000ULL,
                                          10000ULL,
                                          100000ULL,
                                          1000000ULL,
                                          10000000ULL,
                                          100000000ULL,
                                          1000000000ULL,
                                          10000000000ULL,
                                          100000000000ULL,
                                          1000000000000ULL,
                                          10000000000000ULL,
                                          100000000000000ULL,
                                          1000000000000000ULL,
                                          10000000000000000ULL,
                                          100000000000000000ULL,
                                          1000000000000000000ULL,
                                          10000000000000000000ULL};
inline constexpr char pairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The last `width` digits of `v`, written back from `end`.
inline void digitsBack(char* end, std::uint64_t v, int width) {
    for (; width >= 2; width -= 2) {
        end -= 2;
        std::memcpy(end, pairs + 2 * (v % 100), 2);
        v /= 100;
    }
    if (width == 1) *--end = static_cast<char>('0' + v % 10);
}

// `q` with its last `places` digits after the decimal point (none for 0).
inline char* placed(char* first, std::uint64_t q, int places) {
    const std::uint64_t whole = q / pow10[places];
    // Its digits: log10 of its top bit's power of two (1233 / 4096 is just
    // above log10 2), one more where it reaches the next power of ten; the
    // low bit set makes 0 one digit and moves no number past a power of ten.
    const std::uint64_t odd = whole | 1;
    const int below = ((64 - __builtin_clzll(odd)) * 1233) >> 12;
    const int width = below + (odd >= pow10[below] ? 1 : 0);
    digitsBack(first + width, whole, width);
    first += width;
    if (places == 0) return first;
    *first++ = '.';
    digitsBack(first + places, q - whole * pow10[places], places);
    return first + places;
}

}  // namespace fixed_detail

// std::to_chars(v, std::chars_format::fixed): the fewest places that read
// back as `v`. The plugin's outputs, 0 up to 10, take the short way.
inline char* fixedShortest(char* first, float v) {
    using namespace fixed_detail;
    std::uint32_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    if (bits == 0) return placed(first, 0, 0);
    // With the sign bit in it, above 130 (16 and more) for every negative value.
    const auto exponent = static_cast<int>(bits >> 23);
    if (exponent < 127 - 10 || exponent > 130 || !(v < 10.0f))
        return std::to_chars(first, first + maxFixedChars, v, std::chars_format::fixed).ptr;
    // v = m / 2^shift, shift from 20 to 33, so m * 10^k fits 64 bits for k up to 12.
    const std::uint64_t m = (bits & 0x7fffffU) | 0x800000U;
    const int shift = 150 - exponent;
    const std::uint64_t one = std::uint64_t{1} << shift;
    const std::uint64_t half = one >> 1;
    // The text reads back as v when it is nearer to v than to either
    // neighbour, half-way counting for an even m; below a power of two the
    // neighbour is half as far.
    const bool even = (m & 1) == 0;
    const bool power = m == 0x800000U;
    auto nearest = [&](int k, std::uint64_t& q) {
        const std::uint64_t n = m * pow10[k];
        q = n >> shift;
        const std::uint64_t r = n & (one - 1);
        const bool up = r > half || (r == half && (q & 1) != 0);
        const std::uint64_t dist = up ? one - r : r;
        const std::uint64_t gap = (!up && r != 0 && power) ? 4 * dist : 2 * dist;
        q += up ? 1 : 0;
        return gap < pow10[k] || (gap == pow10[k] && even);
    };
    // Places fine enough to tell v from its neighbours always do
    // (10^k > 2^shift); places that do, do with one more, so fewer are
    // tried down from there.
    int k = (shift * 1233 >> 12) + 1;
    std::uint64_t q = 0;
    nearest(k, q);
    for (std::uint64_t fewer = 0; k > 0 && nearest(k - 1, fewer); --k) q = fewer;
    return placed(first, q, k);
}

namespace fixed_detail {

// A number of up to 128 bits, in two halves: 32-bit targets have no wider
// integer type.
struct Wide {
    std::uint64_t hi, lo;
    bool operator<(const Wide& o) const { return hi != o.hi ? hi < o.hi : lo < o.lo; }
    bool operator==(const Wide& o) const { return hi == o.hi && lo == o.lo; }
};
// m * p, p below 2^32.
inline Wide times(std::uint64_t m, std::uint64_t p) {
    const std::uint64_t low = (m & 0xffffffffU) * p;
    const std::uint64_t high = (m >> 32) * p;
    const std::uint64_t lo = low + (high << 32);
    return {(high >> 32) + (lo < low ? 1 : 0), lo};
}

}  // namespace fixed_detail

// std::to_chars(v, std::chars_format::fixed, places), places up to 9:
// rounded to nearest, half-way to even, as the library does.
template <int places>
char* fixedPlaces(char* first, double v) {
    using namespace fixed_detail;
    static_assert(places >= 0 && places <= 9, "10^places is below 2^32");
    std::uint64_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    const auto exponent = static_cast<int>((bits >> 52) & 0x7ff);
    if ((bits << 1) == 0) {
        if (bits != 0) *first++ = '-';
        return placed(first, 0, places);
    }
    // From 2^40 on the digits no longer fit 64 bits; tiny values, infinity
    // and not-a-number go the library's way too.
    if (exponent >= 1023 + 40 || exponent == 0)
        return std::to_chars(first, first + maxFixedChars, v, std::chars_format::fixed, places).ptr;
    if ((bits >> 63) != 0) *first++ = '-';
    // |v| = m / 2^shift, and n = m * 10^places below 2^77.
    const std::uint64_t m = (bits & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1} << 52);
    const int shift = 1075 - exponent;
    if (shift >= 128) return placed(first, 0, places);
    const Wide n = times(m, pow10[places]);
    // q = n / 2^shift, below 2^64 as |v| is below 2^40; r the remainder,
    // half half of 2^shift.
    std::uint64_t q = 0;
    Wide r{};
    Wide half{};
    if (shift >= 64) {
        const int s = shift - 64;
        q = s == 0 ? n.hi : n.hi >> s;
        r = {s == 0 ? 0 : n.hi & ((std::uint64_t{1} << s) - 1), n.lo};
        half = s == 0 ? Wide{0, std::uint64_t{1} << 63} : Wide{std::uint64_t{1} << (s - 1), 0};
    } else {
        q = (n.lo >> shift) | (n.hi << (64 - shift));
        r = {0, n.lo & ((std::uint64_t{1} << shift) - 1)};
        half = {0, std::uint64_t{1} << (shift - 1)};
    }
    if (half < r || (r == half && (q & 1) != 0)) ++q;
    return placed(first, q, places);
}

}  // namespace render
