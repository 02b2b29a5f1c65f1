/* Stands in for the Windows SDK's windows.h, which this machine does not
 * have, when tests/windows/msvc_host.c is compiled in MSVC mode (clang-cl):
 * of it, vxtb23.h needs only RECT, four LONG edges. */
#ifndef VX_TEST_WINDOWS_H
#define VX_TEST_WINDOWS_H
typedef struct tagRECT {
    long left;
    long top;
    long right;
    long bottom;
} RECT;
#endif
