// Divides by zero: under the fp_traps preload the division must raise
// SIGFPE, which shows that the trapped runs beside it really run with traps
// armed. Exits 0 when it was trapped, 1 when the division went through.
#include <unistd.h>

#include <csignal>
#include <cstdio>

extern "C" void trapped(int) { _exit(0); }

int main() {
    std::signal(SIGFPE, trapped);
    volatile double zero = 0.0;
    volatile double r = 1.0 / zero;
    (void)r;
    std::fprintf(stderr, "fp_trap_probe: division by zero was not trapped\n");
    return 1;
}
