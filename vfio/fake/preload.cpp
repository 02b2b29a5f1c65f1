// libvxvfio-fake.so: the fake kernel for a whole program, such as vxtb
// --device pci:..., preloaded (LD_PRELOAD) with the machine in VXVFIO_FAKE
// (fake_kernel.h: ParseMachine), e.g.
//   LD_PRELOAD=libvxvfio-fake.so VXVFIO_FAKE=0000:03:00.0=4105:probed vxtb --device pci:0000:03:00.0 open
// It installs itself before the program's main.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fake_kernel.h"

namespace {

__attribute__((constructor)) void InstallFromEnvironment() {
    const char *text = std::getenv("VXVFIO_FAKE");
    if (!text) return;
    vxfake::Machine machine;
    std::string error;
    if (!vxfake::ParseMachine(text, &machine, &error)) {
        std::fprintf(stderr, "fake kernel: VXVFIO_FAKE: %s\n", error.c_str());
        std::exit(2);
    }
    if (const char *limit = std::getenv("VXVFIO_FAKE_MEMLOCK")) machine.memlockBytes = std::strtoull(limit, nullptr, 0);
    // A machine without an IOMMU, VFIO in its unsafe no-IOMMU mode.
    if (const char *unsafe = std::getenv("VXVFIO_FAKE_NOIOMMU")) machine.noIommu = std::strcmp(unsafe, "1") == 0;
    if (!vxfake::Install(machine)) std::exit(2);
}

}  // namespace
