/*
 * The eight platform calls, served by the simulated machine.
 */
#include "vxbus.h"

#include "module_sleep.h"
#include "simulator.h"

using vxsim::Simulator;

namespace {
using Guard = vxsim::GateGuard;

/* A module opening a board configures it over PCI: that is where its
 * image becomes known, for its Sleep import (module_sleep.h). */
void noteCaller(const void *returnAddress)
{
    vxsim::noteBoardModule(returnAddress,
                           Simulator::instance().clock().mode() == vxsim::SimClock::Mode::Virtual);
}
} // namespace

extern "C" {

/* The register accesses, like the sleeps below, enter and leave the gate
 * without a guard object: the one flag stays in a register. */
VXBUS_EXPORT uint32_t VXBUS_API Mem_ReadMapReg(uint32_t address)
{
    Simulator &sim = Simulator::instance();
    vxsim::Gate &gate = sim.mutex();
    const bool biased = gate.enter();
    const uint32_t value = sim.readRegister(address);
    gate.leave(biased);
    return value;
}

VXBUS_EXPORT void VXBUS_API Mem_WriteMapReg(uint32_t address, uint32_t value)
{
    Simulator &sim = Simulator::instance();
    vxsim::Gate &gate = sim.mutex();
    const bool biased = gate.enter();
    sim.writeRegister(address, value);
    gate.leave(biased);
}

VXBUS_EXPORT uint32_t VXBUS_API PCI_Input32(uint16_t pciAddress, uint32_t offset)
{
    Simulator &sim = Simulator::instance();
    Guard guard(sim.mutex());
    noteCaller(__builtin_return_address(0));
    return sim.readPci(pciAddress, offset);
}

VXBUS_EXPORT void VXBUS_API PCI_Output32(uint16_t pciAddress, uint32_t offset, uint32_t value)
{
    Simulator &sim = Simulator::instance();
    Guard guard(sim.mutex());
    noteCaller(__builtin_return_address(0));
    sim.writePci(pciAddress, offset, value);
}

VXBUS_EXPORT int32_t VXBUS_API SetIRQNum(uint16_t mode, CaptureStatusBlock *block)
{
    Simulator &sim = Simulator::instance();
    Guard guard(sim.mutex());
    return sim.setIrq(mode, block);
}

/* A real-time sleep lets go of the gate and takes it again, perhaps the
 * other way. */
VXBUS_EXPORT void VXBUS_API SleepMicro(uint32_t microseconds)
{
    Simulator &sim = Simulator::instance();
    vxsim::Gate &gate = sim.mutex();
    gate.leave(sim.sleepMicro(microseconds, gate.enter()));
}

VXBUS_EXPORT void VXBUS_API SleepVx(uint32_t milliseconds)
{
    Simulator &sim = Simulator::instance();
    vxsim::Gate &gate = sim.mutex();
    gate.leave(sim.sleepMilli(milliseconds, gate.enter()));
}

VXBUS_EXPORT uint32_t VXBUS_API GetTickCountVx(void)
{
    Simulator &sim = Simulator::instance();
    Guard guard(sim.mutex());
    return sim.tickCount();
}

} // extern "C"
