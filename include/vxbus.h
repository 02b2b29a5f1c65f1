/*
 * vxbus - the boards' low-level hardware access library, as the module
 * imports it. The module leaves these eight functions undefined; whatever
 * platform library the host links supplies them (the real one on a Windows
 * host, libvxsim / vxbus.dll from this project's board simulator otherwise).
 *
 *  Mem_ReadMapReg   read a 32-bit bridge register at a mapped address, uncached
 *  Mem_WriteMapReg  write one, reaching the bridge at once and in call order
 *  PCI_Input32      read a PCI configuration dword of the board at pciAddress
 *  PCI_Output32     write one
 *  SetIRQNum        mode 64: attach the board's interrupt to the interrupt
 *                   service with this status block; mode 0: detach
 *  SleepMicro       block at least this many microseconds
 *  SleepVx          block at least this many milliseconds
 *  GetTickCountVx   free-running millisecond counter
 */
#ifndef VXBUS_H
#define VXBUS_H

#include <stdint.h>

#include "vxtb23.h"

#ifdef _WIN32
#define VXBUS_API __stdcall
#else
#define VXBUS_API
#endif

#if defined(VXBUS_BUILDING) && !defined(_WIN32)
#define VXBUS_EXPORT __attribute__((visibility("default")))
#else
#define VXBUS_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

VXBUS_EXPORT uint32_t VXBUS_API Mem_ReadMapReg(uint32_t address);
VXBUS_EXPORT void VXBUS_API Mem_WriteMapReg(uint32_t address, uint32_t value);
VXBUS_EXPORT uint32_t VXBUS_API PCI_Input32(uint16_t pciAddress, uint32_t offset);
VXBUS_EXPORT void VXBUS_API PCI_Output32(uint16_t pciAddress, uint32_t offset, uint32_t value);
VXBUS_EXPORT int32_t VXBUS_API SetIRQNum(uint16_t mode, CaptureStatusBlock *block);
VXBUS_EXPORT void VXBUS_API SleepMicro(uint32_t microseconds);
VXBUS_EXPORT void VXBUS_API SleepVx(uint32_t milliseconds);
VXBUS_EXPORT uint32_t VXBUS_API GetTickCountVx(void);

#ifdef __cplusplus
}
#endif

#endif /* VXBUS_H */
