/* Exact instruction counts of an AArch64 or a 32-bit ARM program under
 * qemu-user, as a TCG plugin: every guest instruction executed adds one to a
 * total, and a few kinds that dominate cost on the small Arm cores add to
 * counters of their own. On AArch64: floating-point divides and square
 * roots (two-lane double vector forms apart), reads and writes of FPCR and
 * FPSR. On 32-bit ARM, whose code is taken for Thumb-2 (as Debian's armhf is
 * built): VFP divides, square roots and fused multiply-adds, reads and
 * writes of FPSCR, and the moves of a compare's flags to the core (vmrs
 * APSR_nzcv). Counting is an inline add in the translated code, so it is
 * exact and does not depend on the host's load.
 *
 * Arguments (qemu -plugin ./libcount.so,out=FILE[,pcs=FILE][,image=PATH]):
 *   out    where the totals go, one "name count" line each (default stderr)
 *   pcs    also write "vaddr count" for every instruction executed, for
 *          attributing the total to functions
 *   image  count only instructions of code mapped from this file (its real
 *          path on the build machine, as qemu opened it): one module loaded
 *          by a host program, without the host's or its libraries' code
 *
 * Built against the qemu-plugin.h of the installed qemu-user's sources. */
#include <inttypes.h>
#include <limits.h>
#include <qemu-plugin.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

QEMU_PLUGIN_EXPORT int qemu_plugin_version = QEMU_PLUGIN_VERSION;

enum {
    TOTAL,
    FDIV_D,
    FDIV_S,
    FDIV_2D,
    FDIV_VEC,
    FSQRT_D,
    FSQRT_S,
    FSQRT_2D,
    FSQRT_VEC,
    INT_DIV,
    MRS_FPCR,
    MSR_FPCR,
    MRS_FPSR,
    MSR_FPSR,
    VDIV_F64,
    VDIV_F32,
    VSQRT_F64,
    VSQRT_F32,
    VFMA_F64,
    VMRS_FPSCR,
    VMSR_FPSCR,
    VMRS_APSR,
    KINDS
};

static const char *const names[KINDS] = {
    "instructions", "fdiv.d",     "fdiv.s",       "fdiv.2d",   "fdiv.vector", "fsqrt.d",
    "fsqrt.s",      "fsqrt.2d",   "fsqrt.vector", "sdiv/udiv", "mrs.fpcr",    "msr.fpcr",
    "mrs.fpsr",     "msr.fpsr",   "vdiv.f64",     "vdiv.f32",  "vsqrt.f64",   "vsqrt.f32",
    "vfma.f64",     "vmrs.fpscr", "vmsr.fpscr",   "vmrs.apsr",
};

/* Whether the guest is 32-bit ARM (qemu-arm), from qemu's target name. */
static int arm32;

static uint64_t counts[KINDS];

/* Per-instruction counts, by guest address, in a fixed open-addressing table
 * (its slots never move, so translated code can add into them directly). */
#define SLOTS (1u << 20)
struct slot {
    uint64_t vaddr;
    uint64_t count;
};
static struct slot *table;
static char *out_path;
static char *pcs_path;
static char *image_path;

/* The host's mappings of the qemu process, which hold the guest's (qemu-user
 * maps guest files into its own address space), each marked if it maps the
 * image. Read again only when code turns up outside all of them. */
#define MAX_MAPS 4096
struct range {
    uintptr_t lo, hi;
    int in_image;
    int anonymous;
};
static struct range maps[MAX_MAPS];
static int n_maps;

static void read_maps(void) {
    FILE *f = fopen("/proc/self/maps", "r");
    if (f == NULL) return;
    char line[PATH_MAX + 128];
    n_maps = 0;
    while (n_maps < MAX_MAPS && fgets(line, sizeof line, f) != NULL) {
        unsigned long lo, hi;
        int path_at = 0;
        if (sscanf(line, "%lx-%lx %*s %*s %*s %*s %n", &lo, &hi, &path_at) < 2) continue;
        char *path = line + path_at;
        path[strcspn(path, "\n")] = '\0';
        maps[n_maps++] = (struct range){lo, hi, path_at > 0 && strcmp(path, image_path) == 0,
                                        path_at == 0 || path[0] == '\0'};
    }
    fclose(f);
}

/* 1 if the host address is code of the image, 0 if not, -1 if it is in no
 * known mapping or in an anonymous one. For a 32-bit guest qemu reserves the
 * whole guest address space as one anonymous mapping at the start, and maps
 * each file into it later: code found in the reservation is read again. */
static int in_image(uintptr_t a) {
    for (int i = 0; i < n_maps; ++i)
        if (a >= maps[i].lo && a < maps[i].hi) return maps[i].anonymous ? -1 : maps[i].in_image;
    return -1;
}

static int counted(struct qemu_plugin_insn *insn) {
    if (image_path == NULL) return 1;
    const uintptr_t a = (uintptr_t)qemu_plugin_insn_haddr(insn);
    int r = in_image(a);
    if (r < 0) {
        read_maps();
        r = in_image(a);
    }
    return r > 0;
}

static struct slot *slot_for(uint64_t vaddr) {
    uint64_t h = (vaddr >> 2) * 0x9E3779B97F4A7C15ull;
    for (uint32_t i = 0; i < SLOTS; ++i) {
        struct slot *s = &table[(h + i) & (SLOTS - 1)];
        if (s->vaddr == vaddr) return s;
        if (s->vaddr == 0) {
            s->vaddr = vaddr;
            return s;
        }
    }
    return NULL; /* full: that instruction goes uncounted per address */
}

/* The kind of one A64 instruction word, or -1 for none of the above. */
static int kind_of(uint32_t w) {
    if ((w & 0xFF20FC00u) == 0x1E201800u) { /* FDIV (scalar), type in 23:22 */
        return ((w >> 22) & 3) == 1 ? FDIV_D : FDIV_S;
    }
    /* Vector forms: two double lanes when Q (bit 30) and sz (bit 22) are set. */
    if ((w & 0xBFA0FC00u) == 0x2E20FC00u)
        return (w & 0x40400000u) == 0x40400000u ? FDIV_2D : FDIV_VEC;
    if ((w & 0xFF3FFC00u) == 0x1E21C000u) { /* FSQRT (scalar) */
        return ((w >> 22) & 3) == 1 ? FSQRT_D : FSQRT_S;
    }
    if ((w & 0xBFBFFC00u) == 0x2EA1F800u) {
        return (w & 0x40400000u) == 0x40400000u ? FSQRT_2D : FSQRT_VEC;
    }
    if ((w & 0x7FE0F800u) == 0x1AC00800u) return INT_DIV; /* UDIV, SDIV */
    switch (w & 0xFFFFFFE0u) {
        case 0xD53B4400u:
            return MRS_FPCR;
        case 0xD51B4400u:
            return MSR_FPCR;
        case 0xD53B4420u:
            return MRS_FPSR;
        case 0xD51B4420u:
            return MSR_FPSR;
    }
    return -1;
}

/* The kind of one 32-bit Thumb-2 instruction, its two halfwords as one word
 * (the first in the upper half): the A32 encoding with the condition 1110. */
static int arm32_kind_of(uint32_t w) {
    if ((w & 0xFFB00E50u) == 0xEE800A00u) return (w & 0x100u) ? VDIV_F64 : VDIV_F32;
    if ((w & 0xFFBF0ED0u) == 0xEEB10AC0u) return (w & 0x100u) ? VSQRT_F64 : VSQRT_F32;
    if ((w & 0xFFB00F10u) == 0xEEA00B00u) return VFMA_F64; /* VFMA, VFMS .F64 */
    if ((w & 0xFFFF0FFFu) == 0xEEF10A10u) return ((w >> 12) & 15) == 15 ? VMRS_APSR : VMRS_FPSCR;
    if ((w & 0xFFFF0FFFu) == 0xEEE10A10u) return VMSR_FPSCR;
    return -1;
}

static void on_translate(qemu_plugin_id_t id, struct qemu_plugin_tb *tb) {
    (void)id;
    const size_t n = qemu_plugin_tb_n_insns(tb);
    for (size_t i = 0; i < n; ++i) {
        struct qemu_plugin_insn *insn = qemu_plugin_tb_get_insn(tb, i);
        if (!counted(insn)) continue;
        qemu_plugin_register_vcpu_insn_exec_inline(insn, QEMU_PLUGIN_INLINE_ADD_U64, &counts[TOTAL],
                                                   1);
        if (qemu_plugin_insn_size(insn) == 4) {
            uint32_t w;
            memcpy(&w, qemu_plugin_insn_data(insn), 4);
            if (arm32) w = (w << 16) | (w >> 16);
            const int k = arm32 ? arm32_kind_of(w) : kind_of(w);
            if (k >= 0) {
                qemu_plugin_register_vcpu_insn_exec_inline(insn, QEMU_PLUGIN_INLINE_ADD_U64,
                                                           &counts[k], 1);
            }
        }
        if (table != NULL) {
            struct slot *s = slot_for(qemu_plugin_insn_vaddr(insn));
            if (s != NULL) {
                qemu_plugin_register_vcpu_insn_exec_inline(insn, QEMU_PLUGIN_INLINE_ADD_U64,
                                                           &s->count, 1);
            }
        }
    }
}

static void at_exit(qemu_plugin_id_t id, void *p) {
    (void)id;
    (void)p;
    FILE *f = out_path != NULL ? fopen(out_path, "w") : stderr;
    if (f == NULL) return;
    for (int k = 0; k < KINDS; ++k) fprintf(f, "%s %" PRIu64 "\n", names[k], counts[k]);
    if (f != stderr) fclose(f);
    if (table != NULL && (f = fopen(pcs_path, "w")) != NULL) {
        for (uint32_t i = 0; i < SLOTS; ++i) {
            if (table[i].count != 0) {
                fprintf(f, "%" PRIx64 " %" PRIu64 "\n", table[i].vaddr, table[i].count);
            }
        }
        fclose(f);
    }
}

QEMU_PLUGIN_EXPORT int qemu_plugin_install(qemu_plugin_id_t id, const qemu_info_t *info, int argc,
                                           char **argv) {
    arm32 = strcmp(info->target_name, "arm") == 0;
    for (int i = 0; i < argc; ++i) {
        if (strncmp(argv[i], "out=", 4) == 0) {
            out_path = strdup(argv[i] + 4);
        } else if (strncmp(argv[i], "pcs=", 4) == 0) {
            pcs_path = strdup(argv[i] + 4);
        } else if (strncmp(argv[i], "image=", 6) == 0) {
            image_path = strdup(argv[i] + 6);
        } else {
            fprintf(stderr, "count plugin: unknown argument %s\n", argv[i]);
            return -1;
        }
    }
    if (pcs_path != NULL && (table = calloc(SLOTS, sizeof *table)) == NULL) return -1;
    qemu_plugin_register_vcpu_tb_trans_cb(id, on_translate);
    qemu_plugin_register_atexit_cb(id, at_exit, NULL);
    return 0;
}
