# The host toolchain (32-bit x86 Linux) with clang in place of gcc, for the
# reply fuzzer: libFuzzer comes with clang.
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/i386-linux.cmake)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
