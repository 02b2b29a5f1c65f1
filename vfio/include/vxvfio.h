/*
 * vxvfio - the VFIO platform's host-side calls.
 *
 * libvxbus-vfio implements the eight vxbus functions of vxbus.h for boards
 * that Linux's vfio-pci driver hands to user space, and these calls around
 * them: a host finds the boards bound to vfio-pci, opens one by its PCI
 * address, fills its BoardInfo, and allocates the DMA buffers the board
 * writes into. They follow the simulator's (vxsim.h) where they mean the
 * same: vxvfio_board_fill_info fills what vxsim_board_fill_info fills, and
 * a DMA buffer's bus address goes where vxsim_bus_address's would.
 *
 * The family's PCI vendor and device IDs are not known to this library, so
 * it never picks a board by itself: the user names it ("0000:03:00.0", as
 * `lspci -D` prints it). docs/real-boards.md has the machine's set-up.
 *
 * Every call that fails returns -1 (or NULL) and leaves the reason, with the
 * fix where the machine's set-up is the cause, in vxvfio_error(). Calls for
 * one board come from one thread at a time, as the module's do.
 */
#ifndef VXVFIO_H
#define VXVFIO_H

#include <stddef.h>
#include <stdint.h>

#include "vxtb23.h"

#if defined(VXVFIO_BUILDING)
#define VXVFIO_API __attribute__((visibility("default")))
#else
#define VXVFIO_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define VXVFIO_MAX_BOARDS 16

/* The reason of the calling thread's last failure ("" if none). */
VXVFIO_API const char *vxvfio_error(void);

/* The PCI addresses ("DDDD:BB:DD.F") of the devices bound to vfio-pci, at
 * most max of them into out; returns how many there are, or -1. */
VXVFIO_API int vxvfio_list(char (*out)[16], int max);

/* Opens the device at a PCI address ("0000:03:00.0", or "pci:0000:03:00.0"):
 * its IOMMU group and the group's container unless another board of the
 * group is open (they share it), BAR0 mapped. Returns the board id (0, 1,
 * ...) or -1. The board's 16-bit PCI address (bus << 8 | device << 3 |
 * function) must be unique among the open boards. */
VXVFIO_API int vxvfio_board_open(const char *address);
/* Detaches the interrupt, unmaps BAR0 and closes the device; the group and
 * its DMA mappings go with the group's last board. */
VXVFIO_API void vxvfio_board_close(int board);

/* Fills what the host fills before InitImageBoard, as vxsim_board_fill_info
 * does: signature, regBase (the address BAR0 is mapped at), physBase (BAR0's
 * bus address from configuration space), pciAddress, irqLine (configuration
 * byte 0x3C). boardType is the host's to set: the board's EEPROM names it
 * once the module has opened it. The record also becomes the board's host
 * record: the interrupt service takes the frame slots of an interrupt-driven
 * capture from it. Returns 0 or -1. */
VXVFIO_API int vxvfio_board_fill_info(int board, BoardInfo *info);
VXVFIO_API int vxvfio_board_set_host_record(int board, const BoardInfo *info);

/* The board's PCI address as text, its IOMMU group number. */
VXVFIO_API const char *vxvfio_board_address(int board);
VXVFIO_API int vxvfio_board_group(int board);

/* A DMA buffer: host memory the board may write, and the 32-bit bus address
 * (an I/O virtual address below 4 GiB) that the host puts in its records
 * (bufferTarget.baseAddress, block list entries) for it. */
typedef struct VxVfioDma {
    void *memory;
    uint32_t busAddress;
    uint32_t bytes;
} VxVfioDma;

/* Allocates page-aligned, zeroed memory of at least `bytes` and maps it for
 * the board's group. Returns 0 or -1 (the locked-memory limit, no room
 * below 4 GiB, ...). */
VXVFIO_API int vxvfio_dma_alloc(int board, uint32_t bytes, VxVfioDma *out);
/* Unmaps and frees a buffer of vxvfio_dma_alloc; its fields are cleared. */
VXVFIO_API int vxvfio_dma_free(int board, VxVfioDma *buffer);
/* Maps the host's own page-aligned memory; the bus address into *busAddress. */
VXVFIO_API int vxvfio_dma_map(int board, void *memory, uint32_t bytes, uint32_t *busAddress);
VXVFIO_API int vxvfio_dma_unmap(int board, uint32_t busAddress);

/* Interrupts the board's interrupt thread has served since it opened. */
VXVFIO_API uint32_t vxvfio_irq_count(int board);

#ifdef __cplusplus
}
#endif

#endif /* VXVFIO_H */
