// The module through the VFIO platform (libvxbus-vfio) on a fake kernel that
// implements VFIO's interface over simulated boards (vfio/fake): open, I2C,
// EEPROM, parameters, polled and interrupt-driven capture into buffers the
// platform mapped, DMA outside the mappings refused, shared IOMMU groups,
// and the failures of a machine not set up for VFIO.
#include <gtest/gtest.h>
#include <linux/vfio.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fake_kernel.h"
#include "fixture.h"
#include "vxbus.h"
#include "vxsim.h"
#include "vxtb23.h"
#include "vxvfio.h"

namespace {

constexpr const char *kAddress = "0000:03:00.0";
constexpr int kGroup = 12;
constexpr uint32_t kPitch = 768 * 3, kHeight = 576, kSlotBytes = kPitch * kHeight;

using vxtest::Faults;

class VfioBoard : public ::testing::Test {
protected:
    void TearDown() override {
        if (handle) ExitImageBoard(handle);
        for (VxVfioDma &d : buffers) vxvfio_dma_free(board, &d);
        if (board >= 0) vxvfio_board_close(board);
        vxfake::Remove();
    }
    // Installs a machine with one board and opens it through the module.
    void Open(int32_t type, int32_t bridge, bool noIommu = false, bool intx = true, bool msi = false) {
        vxfake::Machine m;
        m.devices.push_back(vxfake::Device(kAddress, kGroup, type, bridge));
        m.noIommu = noIommu;
        m.devices[0].intx = intx;
        m.devices[0].msi = msi;
        ASSERT_TRUE(vxfake::Install(m));
        board = vxvfio_board_open(kAddress);
        ASSERT_GE(board, 0) << vxvfio_error();
        std::memset(&info, 0, sizeof info);
        info.boardType = type;
        ASSERT_EQ(vxvfio_board_fill_info(board, &info), 0) << vxvfio_error();
        handle = InitImageBoard(&info);
        ASSERT_NE(handle, nullptr);
        info.ownerHandle = handle;
        sim = vxfake::SimBoard(kAddress);
    }
    VxVfioDma Buffer(uint32_t bytes) {
        VxVfioDma d{};
        EXPECT_EQ(vxvfio_dma_alloc(board, bytes, &d), 0) << vxvfio_error();
        buffers.push_back(d);
        return d;
    }
    // The buffer target: `frames` slots of 768 x 576 x 24 bits from bus address `base`.
    void Target(uint32_t base, int32_t frames) {
        SetVideoParam(handle, VP_VIDEO_STANDARD, 0);
        SetVideoParam(handle, VP_CAPTURE_FORMAT, 1);
        SetCaptureParam(handle, CP_BUFFER_FORMAT, 1);
        info.bufferTarget.baseAddress = base;
        info.bufferTarget.pitch = int32_t(kPitch);
        info.bufferTarget.height = int16_t(kHeight);
        info.bufferFrames = frames;
    }
    // An interrupt-driven capture of `frames` frames into the slots from
    // bus address `base`, awaited for at most 1 s of the platform's time.
    void CaptureWithInterrupts(uint32_t base, int frames) {
        Target(base, frames);
        info.liveFlag = 1;
        info.captureStart = 1;
        info.irqCapture = 64;
        info.frameCount = frames - 1;
        ASSERT_EQ(CaptureSingleTo(handle, 1, 0), 1);
        for (int ms = 0; ms < 1000 && GetCaptureStatus(handle) == 1; ++ms) SleepVx(1);
    }
    // Every line of each slot marked, consecutive source frames in consecutive slots.
    static void ExpectFollowingFrames(const VxVfioDma &slots, int frames) {
        uint32_t first = 0;
        for (int s = 0; s < frames; ++s) {
            uint32_t f = 0;
            EXPECT_EQ(Marked(static_cast<uint8_t *>(slots.memory) + size_t(s) * kSlotBytes, &f), 576) << "slot " << s;
            if (s == 0) first = f;
            EXPECT_EQ(f, first + uint32_t(s)) << "slot " << s << " holds a later source frame";
        }
    }
    // Lines of a slot that hold the test picture's marker, and the source frame of its first line.
    static int Marked(const uint8_t *slot, uint32_t *frame = nullptr) {
        int marked = 0;
        for (uint32_t y = 0; y < kHeight; ++y) {
            VxSimLineTag tag;
            if (vxsim_picture_decode(slot + y * kPitch, 3, &tag) == 0) {
                if (marked++ == 0 && frame) *frame = tag.frame;
            }
        }
        return marked;
    }

    static BoardInfo info;
    BoardHandle *handle = nullptr;
    int board = -1, sim = -1;
    std::vector<VxVfioDma> buffers;
};
BoardInfo VfioBoard::info;

// ---- Open, on every board type and both bridges --------------------------------

struct TypeCase {
    int32_t type, bridge;
};
class VfioOpen : public VfioBoard, public ::testing::WithParamInterface<TypeCase> {};

// The module opens the board, its PCI command register and BAR0 reach the
// board's configuration space through the configuration region (not BAR0:
// the region offset is 64-bit), and its EEPROM names the type.
TEST_P(VfioOpen, ConfiguresTheBoardThroughTheConfigRegion) {
    Open(GetParam().type, GetParam().bridge);
    EXPECT_EQ(info.boardType, GetParam().type);
    EXPECT_EQ(info.physBase, vxsim_pci_peek(sim, 0x10) & ~0xFu);
    EXPECT_EQ(info.regBase % 4096, 0u);
    EXPECT_EQ(info.pciAddress, 0x0300);
    EXPECT_NE(vxsim_pci_peek(sim, 4) & 0x6, 0u) << "memory and bus-master enable written at open";
    EXPECT_EQ(PCI_Input32(info.pciAddress, 4), vxsim_pci_peek(sim, 4));
    EXPECT_TRUE(Faults().empty()) << Faults()[0];
}

INSTANTIATE_TEST_SUITE_P(Types, VfioOpen,
                         ::testing::Values(TypeCase{4101, VXSIM_BRIDGE_PLAIN}, TypeCase{4102, VXSIM_BRIDGE_PROBED},
                                           TypeCase{4103, VXSIM_BRIDGE_PLAIN}, TypeCase{4104, VXSIM_BRIDGE_PROBED},
                                           TypeCase{4105, VXSIM_BRIDGE_PROBED}, TypeCase{4201, VXSIM_BRIDGE_PLAIN},
                                           TypeCase{4202, VXSIM_BRIDGE_PROBED}),
                         [](const ::testing::TestParamInfo<TypeCase> &i) {
                             return std::to_string(i.param.type) +
                                    (i.param.bridge == VXSIM_BRIDGE_PROBED ? "_probed" : "_plain");
                         });

// ---- I2C, EEPROM, parameters --------------------------------------------------------

// A register write and read of the decoder over the bit-banged bus, every
// line level a BAR0 write through the device file.
TEST_F(VfioBoard, I2cRoundTripReachesTheChip) {
    Open(4102, VXSIM_BRIDGE_PLAIN);
    SendI2CByte(handle, 0xBA, 0x0A, 0x5C);
    EXPECT_EQ(vxsim_chip_peek(sim, 0xBA, 0x0A), 0x5C);
    EXPECT_EQ(ReceiveI2CByte(handle, 0xBA, 0x0A), 0x5C);
}

TEST_F(VfioBoard, EepromCodeSlotRoundTrip) {
    Open(4105, VXSIM_BRIDGE_PROBED);
    WriteProtCode(handle, 5, 0x12345678);
    EXPECT_EQ(ReadProtCode(handle, 5), 0x12345678);
    EXPECT_EQ(vxsim_eeprom_peek(sim, 20), 0xFF - 0x12);  // stored inverted, high byte first
}

TEST_F(VfioBoard, VideoParameterProgramsTheDecoder) {
    Open(4102, VXSIM_BRIDGE_PLAIN);
    SetVideoParam(handle, VP_BRIGHTNESS, 0x33);
    EXPECT_EQ(SetVideoParam(handle, VP_BRIGHTNESS, -1), 0x33);
    EXPECT_EQ(vxsim_chip_peek(sim, 0xBA, 9), 0x33);  // the decoder's brightness register
}

// ---- Capture into mapped buffers ------------------------------------------------------

TEST_F(VfioBoard, PolledCaptureFillsTheMappedBuffer) {
    Open(4102, VXSIM_BRIDGE_PLAIN);
    VxVfioDma frame = Buffer(kSlotBytes);
    EXPECT_LT(uint64_t(frame.busAddress) + frame.bytes, uint64_t(1) << 32);
    Target(frame.busAddress, 1);
    info.liveFlag = 1;
    info.captureStart = 1;
    ASSERT_EQ(CaptureSingleTo(handle, 1, 0), 1);
    for (int ms = 0; ms < 200 && GetCaptureStatus(handle) == 1; ++ms) SleepVx(1);
    ASSERT_EQ(GetCaptureStatus(handle), 0);
    StopCapture(handle);
    EXPECT_EQ(Marked(static_cast<uint8_t *>(frame.memory)), 576);
    EXPECT_TRUE(Faults().empty()) << Faults()[0];
}

// Four frames, the following ones aimed by the platform's interrupt
// service from the eventfd thread: consecutive source frames in consecutive
// slots, each interrupt unmasked, the capture ended by the service.
TEST_F(VfioBoard, InterruptDrivenCaptureFollowsTheSlots) {
    Open(4102, VXSIM_BRIDGE_PLAIN);
    constexpr int kFrames = 4;
    VxVfioDma slots = Buffer(kSlotBytes * kFrames);
    ASSERT_NO_FATAL_FAILURE(CaptureWithInterrupts(slots.busAddress, kFrames));
    ASSERT_EQ(GetCaptureStatus(handle), 0) << "the interrupt service did not end the capture";
    StopCapture(handle);
    EXPECT_EQ(vxvfio_irq_count(board), 2u * kFrames);
    ExpectFollowingFrames(slots, kFrames);
    EXPECT_TRUE(Faults().empty()) << Faults()[0];
}

// The interrupt SetIRQNum attaches: INTx where the board has it, its MSI
// where it has none, or the one VXBUS_VFIO_IRQ names; MSI's events need no
// unmask. Each way an interrupt-driven capture follows its slots.
struct IrqCase {
    const char *name;
    bool intx, msi;
    const char *choice;  // VXBUS_VFIO_IRQ, nullptr: unset
    int index;           // the interrupt routed, -1: none (SetIRQNum fails)
    const char *says;    // the failure's reason
};
const IrqCase kIrqCases[] = {
    {"IntxWhereItHasBoth", true, true, nullptr, VFIO_PCI_INTX_IRQ_INDEX, ""},
    {"MsiWhereItHasNoIntx", false, true, nullptr, VFIO_PCI_MSI_IRQ_INDEX, ""},
    {"MsiAskedFor", true, true, "msi", VFIO_PCI_MSI_IRQ_INDEX, ""},
    {"IntxAskedFor", false, true, "intx", -1, "the device has no INTx interrupt"},
    {"MsiAskedForNotOffered", true, false, "msi", -1, "the device offers no MSI"},
    {"NeitherOffered", false, false, nullptr, -1, "the device has no INTx interrupt"},
    {"UnknownChoice", true, true, "msix", -1, "VXBUS_VFIO_IRQ=msix: intx or msi"},
};

class VfioIrq : public VfioBoard, public ::testing::WithParamInterface<IrqCase> {};

TEST_P(VfioIrq, AttachesTheBoardsInterrupt) {
    const IrqCase &c = GetParam();
    class Choice {
    public:
        explicit Choice(const char *v) {
            if (v)
                setenv("VXBUS_VFIO_IRQ", v, 1);
            else
                unsetenv("VXBUS_VFIO_IRQ");
        }
        ~Choice() { unsetenv("VXBUS_VFIO_IRQ"); }
    } choice(c.choice);
    Open(4102, VXSIM_BRIDGE_PLAIN, false, c.intx, c.msi);
    constexpr int kFrames = 3;
    VxVfioDma slots = Buffer(kSlotBytes * kFrames);
    ASSERT_NO_FATAL_FAILURE(CaptureWithInterrupts(slots.busAddress, kFrames));
    EXPECT_EQ(vxfake::LastIrqIndex(kAddress), c.index);
    if (c.index < 0) {
        EXPECT_NE(std::string(vxvfio_error()).find(c.says), std::string::npos) << vxvfio_error();
        EXPECT_EQ(vxvfio_irq_count(board), 0u);
        StopCapture(handle);
        return;
    }
    ASSERT_EQ(GetCaptureStatus(handle), 0) << "the interrupt service did not end the capture";
    StopCapture(handle);
    EXPECT_EQ(vxvfio_irq_count(board), 2u * kFrames);
    ExpectFollowingFrames(slots, kFrames);
    EXPECT_TRUE(Faults().empty()) << Faults()[0];
}

INSTANTIATE_TEST_SUITE_P(Interrupts, VfioIrq, ::testing::ValuesIn(kIrqCases),
                         [](const ::testing::TestParamInfo<IrqCase> &i) { return std::string(i.param.name); });

// The engine aimed at an IOVA no mapping holds, and at a buffer unmapped
// since: the IOMMU refuses the writes and the memory stays untouched.
TEST_F(VfioBoard, DmaOutsideTheMappingsIsRefused) {
    Open(4102, VXSIM_BRIDGE_PLAIN);
    VxVfioDma frame = Buffer(kSlotBytes);
    const uint32_t bus = frame.busAddress;
    ASSERT_EQ(vxvfio_dma_unmap(board, bus), 0);
    Target(bus, 1);
    info.liveFlag = 1;
    info.captureStart = 1;
    ASSERT_EQ(CaptureSingleTo(handle, 1, 0), 1);
    for (int ms = 0; ms < 200 && GetCaptureStatus(handle) == 1; ++ms) SleepVx(1);
    StopCapture(handle);
    const std::vector<std::string> faults = Faults();
    ASSERT_FALSE(faults.empty());
    EXPECT_NE(faults[0].find("DMA write"), std::string::npos) << faults[0];
    const uint8_t *p = static_cast<uint8_t *>(frame.memory);
    for (uint32_t i = 0; i < kSlotBytes; i += 61) ASSERT_EQ(p[i], 0) << "byte " << i;
    ASSERT_EQ(vxvfio_dma_map(board, frame.memory, frame.bytes, &frame.busAddress), 0) << vxvfio_error();
    buffers.back() = frame;
}

// ---- Machines without an IOMMU ------------------------------------------------------------

// VXBUS_VFIO_UNSAFE_NOIOMMU set (or unset: nullptr) for one scope.
class UnsafeNoIommu {
public:
    explicit UnsafeNoIommu(const char *value) {
        const char *was = std::getenv(kName);
        had_ = was != nullptr;
        if (had_) old_ = was;
        if (value)
            setenv(kName, value, 1);
        else
            unsetenv(kName);
    }
    ~UnsafeNoIommu() {
        if (had_)
            setenv(kName, old_.c_str(), 1);
        else
            unsetenv(kName);
    }
    UnsafeNoIommu(const UnsafeNoIommu &) = delete;
    UnsafeNoIommu &operator=(const UnsafeNoIommu &) = delete;

private:
    static constexpr const char *kName = "VXBUS_VFIO_UNSAFE_NOIOMMU";
    bool had_ = false;
    std::string old_;
};

// VFIO's no-IOMMU mode leaves the board's DMA unconfined: refused unless the
// user asks in so many words, VXBUS_VFIO_UNSAFE_NOIOMMU=1 and nothing else;
// the refusal names the risk and both ways on. A process that may not open
// the group (no CAP_SYS_RAWIO) is refused all the same.
TEST(VfioNoIommu, RefusedUnlessAskedForExplicitly) {
    struct Case {
        const char *value;
        bool rawio;
    };
    for (const Case c : {Case{nullptr, true}, Case{"", true}, Case{"0", true}, Case{"yes", true}, Case{"true", true},
                         Case{nullptr, false}}) {
        UnsafeNoIommu env(c.value);
        vxfake::Machine m;
        m.devices.push_back(vxfake::Device(kAddress, kGroup, 4102, VXSIM_BRIDGE_PLAIN));
        m.noIommu = true;
        if (!c.rawio) m.deniedGroups.push_back(kGroup);
        ASSERT_TRUE(vxfake::Install(m));
        const std::string why = c.value ? std::string("VXBUS_VFIO_UNSAFE_NOIOMMU=") + c.value : "unset";
        EXPECT_EQ(vxvfio_board_open(kAddress), -1) << why;
        const std::string error = vxvfio_error();
        EXPECT_NE(error.find("without an IOMMU (/dev/vfio/noiommu-12): the board could then write anywhere in memory"),
                  std::string::npos)
            << why << ": " << error;
        EXPECT_NE(error.find("intel_iommu=on"), std::string::npos) << error;
        EXPECT_NE(error.find("VXBUS_VFIO_UNSAFE_NOIOMMU=1"), std::string::npos) << error;
        vxfake::Remove();
    }
}

TEST(VfioNoIommu, OptInWithoutRawioNamesTheCapability) {
    UnsafeNoIommu env("1");
    vxfake::Machine m;
    m.devices.push_back(vxfake::Device(kAddress, kGroup, 4102, VXSIM_BRIDGE_PLAIN));
    m.noIommu = true;
    m.deniedGroups.push_back(kGroup);
    ASSERT_TRUE(vxfake::Install(m));
    EXPECT_EQ(vxvfio_board_open(kAddress), -1);
    EXPECT_NE(std::string(vxvfio_error())
                  .find("cannot open /dev/vfio/noiommu-12: the kernel hands a group without "
                        "an IOMMU only to a process with CAP_SYS_RAWIO"),
              std::string::npos)
        << vxvfio_error();
    vxfake::Remove();
}

// Asked for: the module opens the board through the configuration region
// and registers, its I2C reaches the chips, and its interrupt is served;
// no DMA buffer is mapped (the kernel is never asked), and the engine's
// writes reach no host memory.
TEST_F(VfioBoard, NoIommuOptInReachesRegistersAndInterruptsButMapsNoDma) {
    UnsafeNoIommu env("1");
    Open(4102, VXSIM_BRIDGE_PLAIN, true);
    EXPECT_EQ(vxvfio_board_group(board), kGroup);
    EXPECT_NE(vxsim_pci_peek(sim, 4) & 0x6, 0u) << "memory and bus-master enable written at open";
    SendI2CByte(handle, 0xBA, 0x0A, 0x5C);
    EXPECT_EQ(vxsim_chip_peek(sim, 0xBA, 0x0A), 0x5C);

    VxVfioDma d{};
    EXPECT_EQ(vxvfio_dma_alloc(board, kSlotBytes, &d), -1);
    EXPECT_NE(std::string(vxvfio_error()).find("no DMA without an IOMMU"), std::string::npos) << vxvfio_error();
    EXPECT_EQ(d.memory, nullptr);
    EXPECT_EQ(vxfake::Mappings(kGroup), 0u);

    // An interrupt-driven capture of one frame: its two fields raise the
    // interrupt, which the service counts until it ends the capture.
    ASSERT_NO_FATAL_FAILURE(CaptureWithInterrupts(0x00100000, 1));
    EXPECT_EQ(GetCaptureStatus(handle), 0) << "the interrupt service did not end the capture";
    StopCapture(handle);
    EXPECT_EQ(vxvfio_irq_count(board), 2u);
    const std::vector<std::string> faults = Faults();
    ASSERT_FALSE(faults.empty()) << "the engine's DMA reached host memory";
    EXPECT_NE(faults[0].find("DMA write"), std::string::npos) << faults[0];
}

// ---- IOMMU groups ------------------------------------------------------------------------

// Two boards behind one bridge share a group: one process opens both, with
// one container, so a buffer mapped for one is a mapping of the other; a
// board of another group does not see it.
TEST(VfioGroups, BoardsOfOneGroupShareTheContainer) {
    vxfake::Machine m;
    m.devices.push_back(vxfake::Device("0000:04:00.0", 20, 4102, VXSIM_BRIDGE_PLAIN));
    m.devices.push_back(vxfake::Device("0000:04:01.0", 20, 4102, VXSIM_BRIDGE_PLAIN));
    m.devices.push_back(vxfake::Device("0000:05:00.0", 21, 4102, VXSIM_BRIDGE_PLAIN));
    ASSERT_TRUE(vxfake::Install(m));
    const int a = vxvfio_board_open("0000:04:00.0");
    const int b = vxvfio_board_open("pci:0000:04:01.0");
    const int c = vxvfio_board_open("0000:05:00.0");
    ASSERT_GE(a, 0) << vxvfio_error();
    ASSERT_GE(b, 0) << vxvfio_error();
    ASSERT_GE(c, 0) << vxvfio_error();
    EXPECT_EQ(vxvfio_board_group(a), 20);
    EXPECT_EQ(vxvfio_board_group(b), 20);
    VxVfioDma buf{};
    ASSERT_EQ(vxvfio_dma_alloc(a, 8192, &buf), 0) << vxvfio_error();
    EXPECT_EQ(vxfake::Mappings(20), 1u);
    EXPECT_EQ(vxfake::Mappings(21), 0u);
    // The same IOVA is free in group 21's own container.
    VxVfioDma other{};
    ASSERT_EQ(vxvfio_dma_alloc(c, 8192, &other), 0) << vxvfio_error();
    EXPECT_EQ(other.busAddress, buf.busAddress);
    vxvfio_board_close(a);
    EXPECT_EQ(vxfake::Mappings(20), 1u) << "the group's container lives while board b is open";
    EXPECT_EQ(vxvfio_dma_free(b, &buf), 0) << vxvfio_error();
    EXPECT_EQ(vxvfio_dma_free(c, &other), 0) << vxvfio_error();
    vxvfio_board_close(b);
    vxvfio_board_close(c);
    vxfake::Remove();
}

TEST(VfioGroups, ListsOnlyDevicesBoundToVfioPci) {
    vxfake::Machine m;
    m.devices.push_back(vxfake::Device("0000:03:00.0", 12, 4102, VXSIM_BRIDGE_PLAIN));
    vxfake::FakeDevice nic = vxfake::Device("0000:02:00.0", 11, 4102, VXSIM_BRIDGE_PLAIN);
    nic.driver = "e1000e";
    m.devices.push_back(nic);
    ASSERT_TRUE(vxfake::Install(m));
    char found[4][16];
    ASSERT_EQ(vxvfio_list(found, 4), 1) << vxvfio_error();
    EXPECT_STREQ(found[0], "0000:03:00.0");
    vxfake::Remove();
}

// ---- A machine not set up for VFIO ------------------------------------------------------

struct FailureCase {
    const char *name;
    void (*setup)(vxfake::Machine *);
    const char *address;
    const char *says; /* part of the message: the fix */
};

const FailureCase kFailures[] = {
    {"NoIommu", [](vxfake::Machine *m) { m->iommu = false; }, kAddress, "intel_iommu=on"},
    {"BoundToAnotherDriver", [](vxfake::Machine *m) { m->devices[0].driver = "vxcap"; }, kAddress,
     "bound to vxcap, not vfio-pci; rebind it: echo vfio-pci > /sys/bus/pci/devices/0000:03:00.0/driver_override"},
    {"BoundToNoDriver", [](vxfake::Machine *m) { m->devices[0].driver = ""; }, kAddress, "bind it to vfio-pci"},
    {"NoPermission", [](vxfake::Machine *m) { m->deniedGroups.push_back(kGroup); }, kAddress,
     "no permission to open /dev/vfio/12"},
    {"GroupNotViable",
     [](vxfake::Machine *m) {
         vxfake::FakeDevice other = vxfake::Device("0000:03:00.1", kGroup, 4102, VXSIM_BRIDGE_PLAIN);
         other.driver = "snd_hda_intel";
         other.simulated = false;
         m->devices.push_back(other);
     },
     kAddress,
     "IOMMU group 12 is not viable: every device of the group must be bound to vfio-pci or to no "
     "driver; bound elsewhere: 0000:03:00.1 (snd_hda_intel)"},
    {"NoSuchDevice", [](vxfake::Machine *) {}, "0000:09:00.0", "no such PCI device"},
    {"NotAnAddress", [](vxfake::Machine *) {}, "03:00", "is not a PCI address"},
};

class VfioFailure : public ::testing::TestWithParam<FailureCase> {
protected:
    void TearDown() override { vxfake::Remove(); }
};

TEST_P(VfioFailure, OpenNamesTheFix) {
    vxfake::Machine m;
    m.devices.push_back(vxfake::Device(kAddress, kGroup, 4102, VXSIM_BRIDGE_PLAIN));
    GetParam().setup(&m);
    ASSERT_TRUE(vxfake::Install(m));
    EXPECT_EQ(vxvfio_board_open(GetParam().address), -1);
    EXPECT_NE(std::string(vxvfio_error()).find(GetParam().says), std::string::npos) << vxvfio_error();
}

INSTANTIATE_TEST_SUITE_P(Machines, VfioFailure, ::testing::ValuesIn(kFailures),
                         [](const ::testing::TestParamInfo<FailureCase> &i) { return std::string(i.param.name); });

// The same device twice in one process: refused by its PCI address.
TEST(VfioFailures, SecondOpenOfOneBoardIsRefused) {
    vxfake::Machine m;
    m.devices.push_back(vxfake::Device(kAddress, kGroup, 4102, VXSIM_BRIDGE_PLAIN));
    ASSERT_TRUE(vxfake::Install(m));
    const int board = vxvfio_board_open(kAddress);
    ASSERT_GE(board, 0) << vxvfio_error();
    // The same device again in this process: refused by its PCI address.
    EXPECT_EQ(vxvfio_board_open(kAddress), -1);
    EXPECT_NE(std::string(vxvfio_error()).find("is open"), std::string::npos) << vxvfio_error();
    vxvfio_board_close(board);
    vxfake::Remove();
}

// Mappings beyond RLIMIT_MEMLOCK: the kernel's ENOMEM, named as the limit.
TEST(VfioFailures, MemlockLimitTooLowNamesTheLimit) {
    vxfake::Machine m;
    m.devices.push_back(vxfake::Device(kAddress, kGroup, 4102, VXSIM_BRIDGE_PLAIN));
    m.memlockBytes = 64 * 1024;
    ASSERT_TRUE(vxfake::Install(m));
    const int board = vxvfio_board_open(kAddress);
    ASSERT_GE(board, 0) << vxvfio_error();
    VxVfioDma small{}, large{};
    ASSERT_EQ(vxvfio_dma_alloc(board, 32 * 1024, &small), 0) << vxvfio_error();
    EXPECT_EQ(vxvfio_dma_alloc(board, kSlotBytes, &large), -1);
    EXPECT_NE(std::string(vxvfio_error()).find("locked-memory limit (64 KiB) is too low"), std::string::npos)
        << vxvfio_error();
    EXPECT_NE(std::string(vxvfio_error()).find("ulimit -l"), std::string::npos) << vxvfio_error();
    EXPECT_EQ(vxvfio_dma_free(board, &small), 0);
    vxvfio_board_close(board);
    vxfake::Remove();
}

}  // namespace
