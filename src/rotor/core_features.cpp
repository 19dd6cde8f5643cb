// The 32-bit ARM core's VFPv4, from the auxiliary vector. It is read from
// /proc/self/auxv rather than through getauxval, which glibc has only since
// 2.16: the module takes every symbol at the architecture's first version.
#include "core_features.h"

#if defined(__arm__)
#include <elf.h>
#include <fcntl.h>
#include <sys/auxv.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace vortalix {

bool coreHasFusedMultiplyAdd() noexcept {
    const int fd = ::open("/proc/self/auxv", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // The vector's entries: a type and a value, each a word of the process.
    Elf32_auxv_t entry;
    bool fused = false;
    for (;;) {
        const ssize_t got = ::read(fd, &entry, sizeof entry);
        if (got < 0 && errno == EINTR) continue;
        if (got != static_cast<ssize_t>(sizeof entry) || entry.a_type == AT_NULL) break;
        if (entry.a_type == AT_HWCAP) {
            fused = (entry.a_un.a_val & HWCAP_ARM_VFPv4) != 0;
            break;
        }
    }
    ::close(fd);
    return fused;
}

}  // namespace vortalix
#endif
