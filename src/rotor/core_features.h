// Whether the core the plugin runs on has the fused multiply-add that the
// fused quotients take (arithmetic.h). Every AArch64 core has one and
// x86_64's baseline none, so there the answer is a constant. On 32-bit ARM
// only the cores with VFPv4 have it (Cortex-A7, A15, A17, and AArch64 cores
// running 32-bit code; not the A8 or A9), which the kernel lists among the
// process's hardware capabilities.
#pragma once

#include "arithmetic.h"

namespace vortalix {

#if defined(__arm__)
// Reads the kernel's list, a file: instantiation only, never in a block.
// Without the list (no /proc) the answer is no, and the rotors divide.
bool coreHasFusedMultiplyAdd() noexcept;
#else
constexpr bool coreHasFusedMultiplyAdd() noexcept { return fusedQuotients; }
#endif

}  // namespace vortalix
