// Preloaded into a test program (LD_PRELOAD), as a debugging host's own
// start-up would: unmasks the invalid-operation, division-by-zero and
// overflow exceptions before main, so the first such operation anywhere in
// the process, the plugin included, stops it with SIGFPE. Says so on stderr
// and exits 77 (a skip) where the processor, or its emulator, cannot trap.
#include <cfenv>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr int trapped = FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW;

__attribute__((constructor)) void unmask() {
    feclearexcept(FE_ALL_EXCEPT);
    if (feenableexcept(trapped) == -1 || (fegetexcept() & trapped) != trapped) {
        std::fprintf(stderr, "fp_traps: this processor does not trap floating-point exceptions\n");
        std::_Exit(77);
    }
}

}  // namespace
