// Preloaded into 32-bit programs under qemu-user on a 64-bit build machine.
// qemu hands them the build machine's 64-bit directory offsets (ext4's
// hashes), which the 32-bit readdir cannot return: it fails with EOVERFLOW,
// and lilv or jackd then see an empty folder. A 32-bit kernel, or a 64-bit
// one running 32-bit code, gives such programs 32-bit offsets. This readdir
// reads through readdir64 and returns the entry with its offset cut to 32
// bits, which only seekdir would use.
#include <dirent.h>
#include <sys/types.h>

#include <cstddef>
#include <cstring>

extern "C" __attribute__((visibility("default"))) dirent* readdir(DIR* dir) {
    const dirent64* e = readdir64(dir);
    if (e == nullptr) return nullptr;
    // One entry at a time per thread, as readdir's own buffer is per stream.
    static thread_local dirent out;
    out.d_ino = static_cast<ino_t>(e->d_ino);
    out.d_off = static_cast<off_t>(e->d_off);
    out.d_reclen = sizeof out;
    out.d_type = e->d_type;
    std::strncpy(out.d_name, e->d_name, sizeof out.d_name - 1);
    out.d_name[sizeof out.d_name - 1] = '\0';
    return &out;
}
