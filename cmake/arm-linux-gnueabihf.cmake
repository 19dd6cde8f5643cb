# Cross build for Linux on 32-bit ARM (Debian armhf) with Debian's
# g++-arm-linux-gnueabihf. Debian's armhf baseline, stated rather than taken
# from the compiler's defaults: ARMv7-A, VFPv3 with 16 double registers, hard
# float, Thumb-2. No NEON, which not every ARMv7 core has (and whose lanes
# hold no doubles); a core's VFPv4 is found at run time.
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(VORTALIX_TRIPLET arm-linux-gnueabihf)
set(VORTALIX_QEMU qemu-arm)
set(CMAKE_C_FLAGS_INIT "-march=armv7-a -mfpu=vfpv3-d16 -mfloat-abi=hard -mthumb")
set(CMAKE_CXX_FLAGS_INIT "-march=armv7-a -mfpu=vfpv3-d16 -mfloat-abi=hard -mthumb")
include("${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake")
