/*
 * Appends time-stamped lines of text to the file VXBUS_RECORD names, through one process-wide
 * recorder whose lock each entry point takes first. Whichever of them runs first opens the file;
 * later calls reuse that outcome, format a line and hand it to Put. A write error or the size
 * limit closes the file, and from then on the calls do nothing.
 */
#include "record.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "vfio.h"

namespace vxvfio {

namespace {

constexpr uint64_t kDefaultLimit = uint64_t(256) << 20;
// Indexed by RecordCall, so the order must follow the enum: kCallIrq is 4 and gives IRQ.
const char *const kCallNames[] = {"R", "W", "CR", "CW", "IRQ", "US", "MS", "TICK", "IR", "IW"};

struct Recorder {
    std::mutex lock;
    bool checked = false;
    FILE *file = nullptr;
    uint64_t written = 0;
    uint64_t limit = kDefaultLimit;
    uint64_t startNs = 0;
    const char *path = nullptr;

    /* Opens the file on the first call when VXBUS_RECORD names one. */
    bool Ready() {
        if (checked) return file != nullptr;
        // Set before the attempt, so a missing variable or a failed open is settled once and not
        // tried again.
        checked = true;
        path = std::getenv("VXBUS_RECORD");
        if (!path || !*path) return false;
        if (const char *l = std::getenv("VXBUS_RECORD_LIMIT")) limit = std::strtoull(l, nullptr, 0);
        file = std::fopen(path, "w");
        if (!file) {
            std::fprintf(stderr, "vxbus-vfio: VXBUS_RECORD=%s: %s; not recording\n", path, std::strerror(errno));
            return false;
        }
        startNs = kernel().nowNs();
        return Put("# vxbus recording 1\n");
    }

    bool Put(const char *line) {
        const size_t n = std::strlen(line);
        // Tested before writing, so no line is cut in half: with a limit of 20 the header line
        // just fits and the next one ends the recording.
        if (written + n > limit) {
            std::fprintf(file, "# limit of %" PRIu64 " bytes reached: recording stopped\n", limit);
            std::fprintf(stderr,
                         "vxbus-vfio: VXBUS_RECORD=%s reached its limit of %" PRIu64
                         " bytes (VXBUS_RECORD_LIMIT); recording stopped\n",
                         path, limit);
            End(nullptr);
            return false;
        }
        if (std::fputs(line, file) < 0) {
            End(std::strerror(errno));
            return false;
        }
        written += n;
        return true;
    }

    void End(const char *why) {
        if (why)
            std::fprintf(stderr, "vxbus-vfio: writing VXBUS_RECORD=%s failed (%s); recording stopped\n", path, why);
        if (std::fclose(file) != 0 && !why)
            std::fprintf(stderr, "vxbus-vfio: closing VXBUS_RECORD=%s failed (%s); the recording may be short\n", path,
                         std::strerror(errno));
        file = nullptr;
    }

    ~Recorder() {
        // Flushing first leaves the reason for a late write error in errno, for End to report as a
        // failed write.
        if (file && std::fflush(file) != 0)
            End(std::strerror(errno));
        else if (file)
            End(nullptr);
    }
};

Recorder g_recorder;

}  // namespace

bool Recording() {
    Recorder &r = g_recorder;
    std::lock_guard<std::mutex> lock(r.lock);
    return r.Ready();
}

void Record(RecordCall call, int board, uint32_t arg, uint32_t value, uint64_t startNs) {
    Recorder &r = g_recorder;
    std::lock_guard<std::mutex> lock(r.lock);
    if (!r.Ready()) return;
    char line[96];
    // The call that opens the file may have begun before r.startNs was taken; the unsigned
    // difference would wrap, so 0 is written.
    std::snprintf(line, sizeof line, "%" PRIu64 " %s %d %" PRIx32 " %" PRIx32 "\n",
                  startNs > r.startNs ? startNs - r.startNs : 0, kCallNames[call], board, arg, value);
    r.Put(line);
}

void RecordOpen(int board, const char *address) {
    Recorder &r = g_recorder;
    std::lock_guard<std::mutex> lock(r.lock);
    if (!r.Ready()) return;
    char line[96];
    std::snprintf(line, sizeof line, "%" PRIu64 " OPEN %d %s\n", kernel().nowNs() - r.startNs, board, address);
    r.Put(line);
}

}  // namespace vxvfio
