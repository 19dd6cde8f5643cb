// Flush-to-zero for the length of one processing block. Saves the calling
// thread's floating-point control word, ORs in the flush bits and puts the exact
// saved word back on destruction, so the host's rounding mode stays in force.
// A host that already flushes gets no write on the way in, and on AArch64 none
// on the way out either: writing FPCR serialises the pipeline on many Arm cores.
// Each architecture's word is here side by side, with a plain fallback.
#pragma once

#include <cstdint>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace vortalix {

#if defined(__aarch64__)
// FPCR.FZ (bit 24): denormal inputs and results are flushed to zero.
inline constexpr std::uint64_t flushToZeroBits = 0x1000000;
inline std::uint64_t readFloatControl() {
    std::uint64_t v;
    __asm__ __volatile__("mrs %0, fpcr" : "=r"(v));
    return v;
}
inline void writeFloatControl(std::uint64_t v) { __asm__ __volatile__("msr fpcr, %0" : : "r"(v)); }
// FPCR.RMode (bits 23:22); 0 is round to nearest.
inline constexpr std::uint64_t roundingModeBits = 0xC00000;
// The exception flags live in FPSR, so a word not written needs no restoring.
inline constexpr bool controlHoldsFlags = false;
#elif defined(__x86_64__)
// MXCSR FTZ (0x8000) flushes denormal results; DAZ (0x40) treats denormal
// inputs as zero, which AArch64's single FZ bit also does.
inline constexpr std::uint64_t flushToZeroBits = 0x8000 | 0x40;
inline std::uint64_t readFloatControl() { return _mm_getcsr(); }
inline void writeFloatControl(std::uint64_t v) { _mm_setcsr(static_cast<unsigned>(v)); }
// MXCSR.RC (bits 14:13); 0 is round to nearest.
inline constexpr std::uint64_t roundingModeBits = 0x6000;
// MXCSR also holds the sticky exception flags, which the block's arithmetic
// sets: the caller's exact word comes back only by writing it.
inline constexpr bool controlHoldsFlags = true;
#elif defined(__arm__) && defined(__ARM_FP)
// 32-bit ARM's VFP: FPSCR.FZ (bit 24) flushes denormal inputs and results to
// zero, as on AArch64. NEON always flushes; this build has none.
inline constexpr std::uint64_t flushToZeroBits = 0x1000000;
inline std::uint64_t readFloatControl() {
    std::uint32_t v;
    __asm__ __volatile__("vmrs %0, fpscr" : "=r"(v));
    return v;
}
inline void writeFloatControl(std::uint64_t v) {
    __asm__ __volatile__("vmsr fpscr, %0" : : "r"(static_cast<std::uint32_t>(v)));
}
// FPSCR.RMode (bits 23:22); 0 is round to nearest.
inline constexpr std::uint64_t roundingModeBits = 0xC00000;
// Unlike FPCR, FPSCR also holds the cumulative exception flags and the
// flags of the last compare, which every block changes: as with MXCSR, the
// caller's exact word comes back only by writing it.
inline constexpr bool controlHoldsFlags = true;
#else
// Other processors: no flush-to-zero control is used; blocks run in the
// caller's mode and the guard does nothing.
inline constexpr std::uint64_t flushToZeroBits = 0;
inline std::uint64_t readFloatControl() { return 0; }
inline void writeFloatControl(std::uint64_t) {}
inline constexpr std::uint64_t roundingModeBits = 0;
inline constexpr bool controlHoldsFlags = false;
#endif

class FlushToZeroScope {
public:
    FlushToZeroScope() : saved_(readFloatControl()) {
        if (!flushing()) writeFloatControl(saved_ | flushToZeroBits);
    }
    ~FlushToZeroScope() {
        if (!flushing() || controlHoldsFlags) writeFloatControl(saved_);
    }
    FlushToZeroScope(const FlushToZeroScope&) = delete;
    FlushToZeroScope& operator=(const FlushToZeroScope&) = delete;

    // The block's rounding mode, which the scope leaves as the caller had it.
    bool roundsToNearest() const { return (saved_ & roundingModeBits) == 0; }

private:
    // Whether the caller already flushes: tested on the saved word both
    // ways, so that nothing else lives across the block.
    bool flushing() const { return (saved_ & flushToZeroBits) == flushToZeroBits; }
    std::uint64_t saved_;
};

}  // namespace vortalix
