// The Windows services the module uses. On Windows they come from the
// system; on Linux src/platform supplies small stand-ins with the same
// behaviour as far as the module relies on it.
#ifndef VXTB23_PLATFORM_WINAPI_H
#define VXTB23_PLATFORM_WINAPI_H

#ifdef _WIN32
#include <windows.h>
#else
#include <cstddef>
#include <cstdint>

#include "vxtb23.h"

typedef void *HGLOBAL;
constexpr unsigned GMEM_ZEROINIT = 0x0040;
constexpr unsigned GPTR = GMEM_ZEROINIT;  // fixed memory, zero-filled

// Fixed global memory; GMEM_ZEROINIT fills it with zeros. NULL on failure.
HGLOBAL GlobalAlloc(unsigned flags, size_t bytes);
// Returns NULL on success.
HGLOBAL GlobalFree(HGLOBAL memory);

// Integer value of key in [section] of an INI file, or defaultValue when
// the file, section or key is missing. A bare file name is looked up in
// the directory named by VXBOARD_INI_DIR, else in VX_INI_SYSTEM_DIR. Only
// a regular file of at most 64 KiB is read (anything else gives the
// default); a line longer than 1023 characters is ignored as a whole, and
// a section header without its ']' ends the section before it.
unsigned GetPrivateProfileIntA(const char *section, const char *key, int defaultValue, const char *fileName);
#define VX_INI_SYSTEM_DIR "/etc"

int SetRect(RECT *rect, int left, int top, int right, int bottom);

// Millisecond sleep; goes through the platform library's SleepVx so the
// board simulator's clock governs it.
void Sleep(uint32_t milliseconds);
#endif

#endif
