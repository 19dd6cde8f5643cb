// The scalar arithmetic every sample is made of: wrapping a phase, the plain
// lesser and greater, and the quotient by the sample rate in its two forms.
// The vector forms of the same operations are in lanes.h.
#pragma once

#include <cmath>

namespace vortalix {

inline double frac(double x) { return x - std::floor(x); }

// frac(phase + inc) for a phase in [0, 1) and inc >= 0. While the increment is
// below a turn the sum is below 2 and subtracting 1 is exact, so this equals
// frac without its floor, which costs a dozen instructions on x86_64.
inline double advance(double phase, double inc) {
    double s = phase + inc;
    if (s >= 1.0) {
        s -= 1.0;
        if (s >= 1.0) s -= std::floor(s);
    }
    return s;
}

// The same for an increment known to be below one turn.
inline double advanceBelowOne(double phase, double inc) {
    const double s = phase + inc;
    return s >= 1.0 ? s - 1.0 : s;
}

// Plain comparisons rather than fmin/fmax: no operand is ever NaN here, and
// these compile to single instructions instead of library calls.
constexpr double lesser(double a, double b) { return b < a ? b : a; }
constexpr double greater(double a, double b) { return b > a ? b : a; }

// Whether speed / sampleRate may be taken as a multiply by the reciprocal and
// two fused corrections, which give the correctly rounded quotient when
// rounding to nearest, at a fraction of the divider's latency: the double
// divider of the small Arm cores is not pipelined. Every AArch64 core has a
// fused multiply-add; x86_64's baseline has none, so it divides. On 32-bit
// ARM only the cores with VFPv4 have one (the baseline is VFPv3): the build
// has the fused form, and each instance asks the core (core_features.h).
#if defined(__aarch64__) || (defined(__arm__) && defined(__ARM_FP))
inline constexpr bool fusedQuotients = true;
#else
inline constexpr bool fusedQuotients = false;
#endif

#if defined(__arm__)
// VFPv4's fused forms, which a VFPv3 build may not emit itself: called only
// on a core that has them. c - a * b and c + a * b, each rounded once, as
// std::fma(-a, b, c) and std::fma(a, b, c).
inline double fusedNegatedMultiplyAdd(double a, double b, double c) {
    __asm__(".fpu vfpv4-d16\n\tvfms.f64 %P0, %P1, %P2\n\t.fpu vfpv3-d16"
            : "+w"(c)
            : "w"(a), "w"(b));
    return c;
}
inline double fusedMultiplyAdd(double a, double b, double c) {
    __asm__(".fpu vfpv4-d16\n\tvfma.f64 %P0, %P1, %P2\n\t.fpu vfpv3-d16"
            : "+w"(c)
            : "w"(a), "w"(b));
    return c;
}
#endif

// a / rate, for y the reciprocal of rate rounded to nearest. Fused: q = a * y
// is within an ulp of the quotient, the remainder a - q * rate is exact in one
// fused operation, and q + remainder * y rounded once is the correctly rounded
// quotient (Markstein's theorem), when rounding to nearest. In any other
// rounding mode only the division is the reference's quotient.
template <bool Fused>
inline double quotient(double a, double rate, double y) {
    if constexpr (Fused && fusedQuotients) {
        const double q = a * y;
#if defined(__arm__)
        return fusedMultiplyAdd(fusedNegatedMultiplyAdd(q, rate, a), y, q);
#else
        return std::fma(std::fma(-q, rate, a), y, q);
#endif
    } else {
        return a / rate;
    }
}

// 1 / rate rounded to nearest, whatever rounding mode the caller is in.
double nearestReciprocal(double rate);

}  // namespace vortalix
