/*
 * The host's consent to real-time scheduling (see rt_priority.h).
 */
#include "rt_priority.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace vxsim {

namespace {

std::atomic<bool> &enabled()
{
    static std::atomic<bool> on{[] {
        const char *setting = std::getenv("VXSIM_REALTIME_PRIORITY");
        return setting && std::strcmp(setting, "1") == 0;
    }()};
    return on;
}

} // namespace

void setRealTimePriority(bool on)
{
    enabled().store(on, std::memory_order_relaxed);
}

bool realTimePriority()
{
    return enabled().load(std::memory_order_relaxed);
}

} // namespace vxsim
