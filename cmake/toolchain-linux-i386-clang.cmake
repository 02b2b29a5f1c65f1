# The 32-bit x86 Linux build with clang, for the fuzzer (libFuzzer and the
# sanitizers' i386 runtimes come with libclang-rt-14-dev).
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-linux-i386.cmake)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
