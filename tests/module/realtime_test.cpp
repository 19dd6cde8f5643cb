// The audio thread's promise: run (and connect_port, which hosts call from the
// same thread) allocates nothing and makes no system call. Two probes, because
// an allocation need not make a system call: a heap interposer armed only
// around those calls, and a forked child that runs its blocks under a seccomp
// filter that allows nothing but exit.
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "loaded_plugin.h"

using testhost::Instance;

namespace {

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// A session that takes run through every path it has: each setter called from
// within a block, ramps both ways and blended, a switch delay, stop-at-angle
// runs to their end, ignored and clamped values, empty blocks.
struct Step {
    const char* symbol;  // nullptr: no control change before this block
    float value;
    std::uint32_t frames;
    int blocks;
};
const Step session[] = {
    {nullptr, 0, 512, 4},
    {"speed", 2.0f, 512, 40},
    {"hornAccel", 0.3f, 512, 4},
    {"drumAccel", 2.0f, 512, 4},
    {"rampCurve", 0.6f, 512, 20},
    {"hornFast", 12.0f, 512, 10},
    {"drumFast", 8.0f, 512, 10},
    {"switchDelay", 0.05f, 0, 1},
    {"speed", 1.0f, 512, 20},
    {"hornSlow", 1.5f, 512, 4},
    {"drumSlow", inf, 512, 4},
    {"hornBrake", 0.2f, 512, 4},
    {"drumBrake", 1.0f, 512, 4},
    {"stopMode", 1.0f, 512, 1},
    {"hornStopAngle", 90.0f, 512, 1},
    {"drumStopAngle", 270.0f, 4096, 1},
    {"speed", 0.0f, 4096, 40},
    {"hornFast", nan, 512, 2},
    {"speed", 2.0f, 1, 3},
    {"rampCurve", -inf, 4096, 4},
    {"speed", 0.0f, 4096, 10},
};

struct Block {
    float* value;  // the host's control value to write first, or nullptr
    float v;
    std::uint32_t frames;
};

// The session as a flat list of blocks, with the control pointers looked up
// beforehand so that nothing between the blocks needs the heap.
std::vector<Block> blocksOf(Instance& p) {
    std::vector<Block> out;
    for (const Step& s : session) {
        for (int b = 0; b < s.blocks; ++b) {
            float* value = (b == 0 && s.symbol != nullptr) ? &p.control(s.symbol) : nullptr;
            out.push_back({value, s.value, s.frames});
        }
    }
    return out;
}

std::size_t totalFrames(const std::vector<Block>& blocks) {
    std::size_t n = 0;
    for (const Block& b : blocks) n += b.frames;
    return n;
}

// Runs the blocks with the outputs at successive places of two long buffers.
template <class Around>
void runBlocks(Instance& p, const std::vector<Block>& blocks, float* horn, float* drum,
               Around around) {
    std::size_t at = 0;
    for (const Block& b : blocks) {
        if (b.value) *b.value = b.v;
        around([&] {
            p.connect(0, horn + at);
            p.connect(1, drum + at);
            p.runRaw(b.frames);
        });
        at += b.frames;
    }
}

// ---------------------------------------------------------------------------
// Heap interposer. ASan brings its own allocator, which must stay in charge;
// there the heap probe is left out and its test skips.
#if defined(__SANITIZE_ADDRESS__)
#define HEAP_PROBE 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HEAP_PROBE 0
#endif
#endif
#ifndef HEAP_PROBE
#define HEAP_PROBE 1
#endif

thread_local bool heapArmed = false;
thread_local long heapCalls = 0;
// The last block handed out and the last one given back while armed.
thread_local void* heapLastAllocated = nullptr;
thread_local void* heapLastFreed = nullptr;
inline void noteHeapCall() {
    if (heapArmed) ++heapCalls;
}
inline void* noteAllocated(void* p) {
    if (heapArmed) heapLastAllocated = p;
    return p;
}
inline void noteFreed(void* p) {
    if (heapArmed) heapLastFreed = p;
}

template <class Call>
long heapCallsDuring(Call call) {
    heapCalls = 0;
    heapArmed = true;
    call();
    heapArmed = false;
    return heapCalls;
}

}  // namespace

#if HEAP_PROBE
// Every allocation entry point of the C and C++ runtimes, counted and passed on
// to glibc's own allocator. The module binds to these, as any library would.
extern "C" {
// glibc's own names for its allocator, exported for interposers like this
// one: reserved, and glibc's to declare, not ours.
// NOLINTBEGIN(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);
// NOLINTEND(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)

// glibc's header names these parameters in its reserved __ style, which
// our definitions cannot take up.
// NOLINTBEGIN(readability-inconsistent-declaration-parameter-name)
void* malloc(std::size_t n) noexcept {
    noteHeapCall();
    return noteAllocated(__libc_malloc(n));
}
void* calloc(std::size_t n, std::size_t size) noexcept {
    noteHeapCall();
    return noteAllocated(__libc_calloc(n, size));
}
void* realloc(void* p, std::size_t n) noexcept {
    noteHeapCall();
    noteFreed(p);
    return noteAllocated(__libc_realloc(p, n));
}
void free(void* p) noexcept {
    noteHeapCall();
    noteFreed(p);
    __libc_free(p);
}
void* memalign(std::size_t align, std::size_t n) noexcept {
    noteHeapCall();
    return noteAllocated(__libc_memalign(align, n));
}
void* aligned_alloc(std::size_t align, std::size_t n) noexcept {
    noteHeapCall();
    return noteAllocated(__libc_memalign(align, n));
}
int posix_memalign(void** out, std::size_t align, std::size_t n) noexcept {
    noteHeapCall();
    void* p = noteAllocated(__libc_memalign(align, n));
    if (p == nullptr) return ENOMEM;
    *out = p;
    return 0;
}
// NOLINTEND(readability-inconsistent-declaration-parameter-name)
}

namespace {
void* heapNew(std::size_t n, std::size_t align = 0) {
    noteHeapCall();
    if (n == 0) n = 1;
    return noteAllocated(align != 0 ? __libc_memalign(align, n) : __libc_malloc(n));
}
void* heapNewOrThrow(std::size_t n, std::size_t align = 0) {
    if (void* p = heapNew(n, align)) return p;
    throw std::bad_alloc();
}
void heapDelete(void* p) noexcept {
    noteHeapCall();
    noteFreed(p);
    __libc_free(p);
}
}  // namespace

void* operator new(std::size_t n) { return heapNewOrThrow(n); }
void* operator new[](std::size_t n) { return heapNewOrThrow(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return heapNew(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return heapNew(n); }
void* operator new(std::size_t n, std::align_val_t a) {
    return heapNewOrThrow(n, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a) {
    return heapNewOrThrow(n, static_cast<std::size_t>(a));
}
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return heapNew(n, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return heapNew(n, static_cast<std::size_t>(a));
}
void operator delete(void* p) noexcept { heapDelete(p); }
void operator delete[](void* p) noexcept { heapDelete(p); }
void operator delete(void* p, std::size_t) noexcept { heapDelete(p); }
void operator delete[](void* p, std::size_t) noexcept { heapDelete(p); }
void operator delete(void* p, std::align_val_t) noexcept { heapDelete(p); }
void operator delete[](void* p, std::align_val_t) noexcept { heapDelete(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { heapDelete(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { heapDelete(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { heapDelete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { heapDelete(p); }
#endif  // HEAP_PROBE

TEST(RealTime, RunAndConnectPortNeverTouchTheHeap) {
    if (!HEAP_PROBE)
        GTEST_SKIP() << "AddressSanitizer owns the allocator in this build; the heap probe runs in "
                        "the plain build";
    // The probe sees the module's own heap calls. instantiate makes one, the
    // instance it returns; cleanup one, giving back exactly that block; a
    // refused rate none, so nothing is left behind.
    const LV2_Descriptor* d = testhost::descriptor();
    const char* bundle = testhost::bundleDir().c_str();
    const LV2_Feature* const features[] = {nullptr};
    LV2_Handle h = nullptr;
    EXPECT_EQ(heapCallsDuring([&] { h = d->instantiate(d, 48000.0, bundle, features); }), 1);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(heapLastAllocated, h);
    EXPECT_EQ(heapCallsDuring([&] { d->cleanup(h); }), 1);
    EXPECT_EQ(heapLastFreed, h);
    EXPECT_EQ(heapCallsDuring([&] { h = d->instantiate(d, 0.0, bundle, features); }), 0);
    EXPECT_EQ(h, nullptr);

    Instance p;
    const std::vector<Block> blocks = blocksOf(p);
    std::vector<float> horn(totalFrames(blocks));
    std::vector<float> drum(horn.size());
    long calls = 0;
    runBlocks(p, blocks, horn.data(), drum.data(),
              [&](auto call) { calls += heapCallsDuring(call); });
    EXPECT_EQ(calls, 0) << "heap calls from run or connect_port";
    // A block with an output unconnected returns early: no heap either.
    EXPECT_EQ(heapCallsDuring([&] {
                  p.connect(1, nullptr);
                  p.runRaw(512);
              }),
              0);
}

namespace {

#if defined(__x86_64__)
constexpr std::uint32_t auditArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t auditArch = AUDIT_ARCH_AARCH64;
#elif defined(__arm__)
constexpr std::uint32_t auditArch = AUDIT_ARCH_ARM;
#endif

// Allows exit and exit_group and kills the process on any other system call
// (or on a call through another architecture's table).
int allowOnlyExit() {
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, auditArch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_exit_group, 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_exit, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog prog{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return errno;
    if (syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &prog) != 0) return errno;
    return 0;
}

constexpr int seccompUnavailable = 77;

}  // namespace

TEST(RealTime, RunMakesNoSystemCall) {
    Instance p;
    const std::vector<Block> blocks = blocksOf(p);
    const std::size_t frames = totalFrames(blocks);
    // Shared with the child: both output streams and the reason a filter failed.
    const std::size_t bytes = (2 * frames + 1) * sizeof(float);
    void* shared = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(shared, MAP_FAILED);
    auto* horn = static_cast<float*>(shared);
    float* drum = horn + frames;
    int* filterError = reinterpret_cast<int*>(drum + frames);

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // From here on only memory accesses and the plugin's own code, then exit.
        if (const int e = allowOnlyExit()) {
            *filterError = e;
            syscall(SYS_exit_group, seccompUnavailable);
        }
        runBlocks(p, blocks, horn, drum, [](auto call) { call(); });
        syscall(SYS_exit_group, 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    if (WIFEXITED(status) && WEXITSTATUS(status) == seccompUnavailable) {
        const int e = *filterError;
        munmap(shared, bytes);
        GTEST_SKIP() << "no seccomp filter can be installed here (" << std::strerror(e)
                     << "), as under qemu-user: the system-call probe runs natively";
    }
    ASSERT_FALSE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSYS)
        << "run or connect_port made a system call (killed by the seccomp filter)";
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;

    // The child really ran the session: its streams are the ones this process gets.
    std::vector<float> hornHere(frames);
    std::vector<float> drumHere(frames);
    runBlocks(p, blocks, hornHere.data(), drumHere.data(), [](auto call) { call(); });
    EXPECT_TRUE(std::equal(hornHere.begin(), hornHere.end(), horn));
    EXPECT_TRUE(std::equal(drumHere.begin(), drumHere.end(), drum));
    munmap(shared, bytes);
}
