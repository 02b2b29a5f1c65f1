/*
 * The kernel as the VFIO platform reaches it: the few system calls it makes,
 * behind one table, so that a test double can stand in for the kernel. The
 * platform makes no other call into the system.
 *
 * Offsets are 64-bit whatever the build: VFIO places a device's regions at
 * index << 40 of the device file, so a 32-bit off_t would fold the
 * configuration region onto BAR0 (the platform is built with
 * -D_FILE_OFFSET_BITS=64 and checks it below).
 *
 * Time is the kernel's too: the platform's waits and tick go through
 * nowNs and sleepNs, so that a simulated kernel can run them on simulated
 * time.
 */
#ifndef VXVFIO_KERNEL_H
#define VXVFIO_KERNEL_H

#include <poll.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#ifdef __cplusplus
static_assert(sizeof(off_t) == 8, "build with -D_FILE_OFFSET_BITS=64: VFIO region offsets are 64-bit");
extern "C" {
#endif

typedef struct VxVfioKernel {
    int (*open)(const char *path, int flags);
    int (*close)(int fd);
    int (*ioctl)(int fd, unsigned long request, void *arg);
    ssize_t (*pread)(int fd, void *buf, size_t bytes, int64_t offset);
    ssize_t (*pwrite)(int fd, const void *buf, size_t bytes, int64_t offset);
    void *(*mmap)(size_t bytes, int prot, int fd, int64_t offset); /* MAP_SHARED; MAP_FAILED on error */
    int (*munmap)(void *address, size_t bytes);
    int (*eventfd)(unsigned int initial, int flags);
    ssize_t (*read)(int fd, void *buf, size_t bytes);
    ssize_t (*write)(int fd, const void *buf, size_t bytes);
    int (*poll)(struct pollfd *fds, nfds_t count, int timeoutMs);
    /* sysfs: a symbolic link's target (readlink), and a directory's entries
     * one by one (each returns nonzero to stop); -1 with errno on error. */
    ssize_t (*readlink)(const char *path, char *buf, size_t bytes);
    int (*listDir)(const char *path, int (*each)(void *context, const char *name), void *context);
    /* RLIMIT_MEMLOCK's soft limit in bytes (UINT64_MAX: unlimited), -1 on error. */
    int (*memlockLimit)(uint64_t *bytes);
    uint64_t (*nowNs)(void);      /* monotonic */
    void (*sleepNs)(uint64_t ns); /* at least that long */
} VxVfioKernel;

/* The running kernel (the default). */
const VxVfioKernel *vxvfio_system_kernel(void);

/* Replaces the kernel for the whole process (a test double), NULL the
 * system's again. Only while no board is open. Returns 0, or -1 while a
 * board is open. */
__attribute__((visibility("default"))) int vxvfio_set_kernel(const VxVfioKernel *kernel);

#ifdef __cplusplus
}
#endif

#endif
