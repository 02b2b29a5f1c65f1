// Software I2C master on the bridge's line register (REG_I2C) and line
// driver bits (REG_SELECT). No transaction reports a bus failure.
#ifndef VXTB23_HW_I2C_H
#define VXTB23_HW_I2C_H

#include <cstdint>

#include "core/handle.h"

// Timing: every step waits 100 us, or 2000 us when the delay key's low
// byte is 0xA1 (the EEPROM's stops, which give it its write time).
constexpr uint32_t I2C_STEP_US = 100;
constexpr uint32_t I2C_SLOW_STEP_US = 2000;
constexpr uint32_t I2C_SLOW_KEY = 0xA1;

void I2CDelay(uint32_t key);
void I2CStart(uint32_t base, uint32_t key);
void I2CStop(uint32_t base, uint32_t key);
void I2CPutByte(uint32_t base, uint32_t key, uint32_t byte);
uint32_t I2CGetByte(uint32_t base);
void I2CCheckAck(BoardHandle *handle, uint32_t key);

// One write of a start register and `count` data bytes (video processor).
int32_t SendI2CBurst(BoardHandle *handle, int32_t device, int32_t startReg, const uint8_t *data, uint32_t count);

#endif
