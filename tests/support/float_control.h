// The calling thread's floating-point control word, read and written the way
// the plugin does, so tests can compare it around host calls.
#pragma once

#include <cstdint>

#include "host/float_mode.h"

namespace testhost {

inline std::uint64_t readControl() { return vortalix::readFloatControl(); }
inline void writeControl(std::uint64_t v) { vortalix::writeFloatControl(v); }

#if defined(__aarch64__)
// Stated here rather than taken from the plugin, so a wrong bit there shows.
inline constexpr std::uint64_t flushToZeroBits = 0x1000000;     // FPCR.FZ
inline constexpr std::uint64_t roundTowardZeroBits = 0xC00000;  // FPCR.RMode = 0b11
inline constexpr std::uint64_t roundUpwardBits = 0x400000;      // FPCR.RMode = 0b01
inline constexpr std::uint64_t roundDownwardBits = 0x800000;    // FPCR.RMode = 0b10
inline constexpr std::uint64_t modeBits = ~std::uint64_t{0};    // FPCR holds no status flags
#elif defined(__x86_64__)
inline constexpr std::uint64_t flushToZeroBits = 0x8040;      // MXCSR.FTZ | MXCSR.DAZ
inline constexpr std::uint64_t roundTowardZeroBits = 0x6000;  // MXCSR.RC = 0b11
inline constexpr std::uint64_t roundUpwardBits = 0x4000;      // MXCSR.RC = 0b10
inline constexpr std::uint64_t roundDownwardBits = 0x2000;    // MXCSR.RC = 0b01
// MXCSR also holds sticky exception flags (bits 0-5), which arithmetic sets.
inline constexpr std::uint64_t modeBits = ~std::uint64_t{0x3F};
#elif defined(__arm__) && defined(__ARM_FP)
inline constexpr std::uint64_t flushToZeroBits = 0x1000000;     // FPSCR.FZ
inline constexpr std::uint64_t roundTowardZeroBits = 0xC00000;  // FPSCR.RMode = 0b11
inline constexpr std::uint64_t roundUpwardBits = 0x400000;      // FPSCR.RMode = 0b01
inline constexpr std::uint64_t roundDownwardBits = 0x800000;    // FPSCR.RMode = 0b10
// FPSCR also holds the compare flags NZCV and QC (bits 31-27) and the
// cumulative exception flags (bits 7 and 4-0), which any arithmetic changes.
inline constexpr std::uint64_t modeBits = ~std::uint64_t{0xF800009F};
#else
inline constexpr std::uint64_t flushToZeroBits = 0;
inline constexpr std::uint64_t roundTowardZeroBits = 0;
inline constexpr std::uint64_t roundUpwardBits = 0;
inline constexpr std::uint64_t roundDownwardBits = 0;
inline constexpr std::uint64_t modeBits = ~std::uint64_t{0};
#endif

}  // namespace testhost
