/*
 * A device on the board's I2C bus, as its bus interface logic sees a
 * transaction once the bus has framed it into conditions and bytes.
 *
 * The bus calls a device only while it is the addressed one:
 *   start(isRead)  its address byte came after a START or repeated START;
 *                  called at the falling SCL edge that opens the acknowledge
 *                  clock. Return true to acknowledge (drive SDA low).
 *   write(byte)    a byte from the master, at the same point of its 9th
 *                  clock. Return true to acknowledge.
 *   read()         the next byte to send, fetched at the falling edge where
 *                  the device starts driving its first bit; called again
 *                  only after the master acknowledged the previous one.
 *   stop()         a STOP ended the transaction.
 *   restart()      a repeated START ended it instead (the device may be
 *                  addressed again at once); work that only a STOP
 *                  completes, such as an EEPROM write, is abandoned.
 */
#ifndef VXSIM_I2C_SLAVE_H
#define VXSIM_I2C_SLAVE_H

#include <cstdint>

namespace vxsim {

class I2cSlave {
public:
    virtual ~I2cSlave() = default;

    virtual bool start(bool isRead) = 0;
    virtual bool write(uint8_t byte) = 0;
    virtual uint8_t read() = 0;
    virtual void stop() = 0;
    virtual void restart() {}
};

} // namespace vxsim

#endif
