// Which glibc exp the module binds to. glibc 2.29 gave exp a new symbol
// version only to drop the System V error-handling wrapper around it; the
// arithmetic behind both is the same, and on overflow or underflow (a ramp
// time at an absurdly low sample rate) the wrapper returns the same value
// and only sets errno, a thread-local store, no system call. Bound to the
// architecture's first version, the module loads on every glibc that
// architecture has had, not only on 2.29 and later. .symver applies to the
// whole translation unit: include this in the file that calls exp.
#pragma once

#include <cmath>

#if defined(__GLIBC__) && defined(__aarch64__)
__asm__(".symver exp,exp@GLIBC_2.17");
#elif defined(__GLIBC__) && defined(__arm__) && defined(__ARM_PCS_VFP)
__asm__(".symver exp,exp@GLIBC_2.4");
#elif defined(__GLIBC__) && defined(__x86_64__)
__asm__(".symver exp,exp@GLIBC_2.2.5");
#else
// Other processors and C libraries: exp at the version the library makes
// the default.
#endif
