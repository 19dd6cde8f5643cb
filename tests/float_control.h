// The calling thread's floating-point control word, read and written the way
// the plugin does, so tests can compare it around host calls.
#pragma once

#include <cstdint>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace testhost {

#if defined(__aarch64__)
inline constexpr std::uint64_t flushToZeroBits = 0x1000000;
inline constexpr std::uint64_t roundTowardZeroBits = 0xC00000;  // FPCR.RMode = 0b11
inline constexpr std::uint64_t modeBits = ~std::uint64_t{0};  // FPCR holds no status flags
inline std::uint64_t readControl() {
    std::uint64_t v;
    __asm__ __volatile__("mrs %0, fpcr" : "=r"(v));
    return v;
}
inline void writeControl(std::uint64_t v) { __asm__ __volatile__("msr fpcr, %0" : : "r"(v)); }
#elif defined(__x86_64__)
inline constexpr std::uint64_t flushToZeroBits = 0x8040;
inline constexpr std::uint64_t roundTowardZeroBits = 0x6000;  // MXCSR.RC = 0b11
// MXCSR also holds sticky exception flags (bits 0-5), which arithmetic sets.
inline constexpr std::uint64_t modeBits = ~std::uint64_t{0x3F};
inline std::uint64_t readControl() { return _mm_getcsr(); }
inline void writeControl(std::uint64_t v) { _mm_setcsr(static_cast<unsigned>(v)); }
#else
inline constexpr std::uint64_t flushToZeroBits = 0;
inline constexpr std::uint64_t roundTowardZeroBits = 0;
inline constexpr std::uint64_t modeBits = ~std::uint64_t{0};
inline std::uint64_t readControl() { return 0; }
inline void writeControl(std::uint64_t) {}
#endif

}  // namespace testhost
