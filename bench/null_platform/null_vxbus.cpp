// The floor for any platform library's cost per bus call: the eight vxbus
// functions, doing nothing (libvxbus_null.so, the platform of the
// libvxtb23_null.so that bench_i2c loads beside the real pair).
#include "vxbus.h"

extern "C" {

uint32_t VXBUS_API Mem_ReadMapReg(uint32_t) { return 0; }
void VXBUS_API Mem_WriteMapReg(uint32_t, uint32_t) {}
uint32_t VXBUS_API PCI_Input32(uint16_t, uint32_t) { return 0; }
void VXBUS_API PCI_Output32(uint16_t, uint32_t, uint32_t) {}
int32_t VXBUS_API SetIRQNum(uint16_t, CaptureStatusBlock *) { return 0; }
void VXBUS_API SleepMicro(uint32_t) {}
void VXBUS_API SleepVx(uint32_t) {}
uint32_t VXBUS_API GetTickCountVx(void) { return 0; }

}  // extern "C"
