/*
 * Turns I2C bytes into register accesses: a write START makes the next byte the pointer, whereas a
 * read START keeps the pointer already set.
 */
#include "regfile_chip.h"

namespace vxsim {

bool RegisterFileChip::start(bool isRead)
{
    if (!isRead)
        havePointer_ = false;
    return true;
}

bool RegisterFileChip::write(uint8_t byte)
{
    if (!havePointer_) {
        pointer_ = byte;
        havePointer_ = true;
    } else {
        writeRegister(pointer_++, byte);
    }
    return true;
}

uint8_t RegisterFileChip::read()
{
    return readRegister(pointer_++);
}

void RegisterFileChip::stop()
{
    havePointer_ = false;
}

} // namespace vxsim
