/*
 * Windows: the KERNEL32 Sleep import of the board modules, pointed at
 * SleepVx while the clock is virtual (see module_sleep.h).
 */
#ifdef _WIN32
#include "module_sleep.h"

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "vxbus.h"

namespace vxsim {

namespace {

/* One board module: its image and the import address table entry its
 * calls of Sleep go through. */
struct SleepImport {
    uintptr_t base;
    uintptr_t size;
    FARPROC *slot;    /* nullptr: the image does not import Sleep */
    FARPROC original; /* what the loader put there */
};

std::vector<SleepImport> modules;

FARPROC simulatedSleep()
{
    return reinterpret_cast<FARPROC>(reinterpret_cast<void *>(&SleepVx));
}

/* The loaded image containing address, or 0. */
uintptr_t imageOf(const void *address)
{
    HMODULE m = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCWSTR>(address), &m))
        return 0;
    return reinterpret_cast<uintptr_t>(m);
}

const IMAGE_NT_HEADERS *ntHeaders(uintptr_t base)
{
    const auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
    return reinterpret_cast<const IMAGE_NT_HEADERS *>(base + uintptr_t(dos->e_lfanew));
}

/* The IAT entry of KERNEL32!Sleep, found by name through the import
 * descriptors (the loader has already bound the entry itself). */
FARPROC *findSleepSlot(uintptr_t base)
{
    const IMAGE_DATA_DIRECTORY &dir =
        ntHeaders(base)->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (dir.VirtualAddress == 0)
        return nullptr;
    for (auto *d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR *>(base + dir.VirtualAddress);
         d->Name != 0; ++d) {
        if (_stricmp(reinterpret_cast<const char *>(base + d->Name), "KERNEL32.dll") != 0 ||
            d->OriginalFirstThunk == 0)
            continue;
        const auto *names =
            reinterpret_cast<const IMAGE_THUNK_DATA *>(base + d->OriginalFirstThunk);
        auto *bound = reinterpret_cast<IMAGE_THUNK_DATA *>(base + d->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++bound) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal))
                continue;
            const auto *byName =
                reinterpret_cast<const IMAGE_IMPORT_BY_NAME *>(base + names->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char *>(byName->Name), "Sleep") == 0)
                return reinterpret_cast<FARPROC *>(&bound->u1.Function);
        }
    }
    return nullptr;
}

void writeSlot(FARPROC *slot, FARPROC value)
{
    DWORD protection = 0;
    if (!VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &protection))
        return;
    InterlockedExchange(reinterpret_cast<volatile LONG *>(slot),
                        LONG(reinterpret_cast<uintptr_t>(value)));
    VirtualProtect(slot, sizeof *slot, protection, &protection);
}

/* Still loaded where it was found (an unloaded image's entry is gone). */
bool stillLoaded(const SleepImport &m)
{
    return imageOf(reinterpret_cast<const void *>(m.base)) == m.base;
}

/* The entry as the clock's mode wants it (the image is loaded); only an
 * entry holding what we know is rewritten. */
void apply(SleepImport &m, bool virtualClock)
{
    if (!m.slot)
        return;
    const FARPROC want = virtualClock ? simulatedSleep() : m.original;
    const FARPROC have = virtualClock ? m.original : simulatedSleep();
    if (*m.slot == have)
        writeSlot(m.slot, want);
}

} // namespace

void noteBoardModule(const void *callerAddress, bool virtualClock)
{
    const uintptr_t a = reinterpret_cast<uintptr_t>(callerAddress);
    for (SleepImport &m : modules)
        if (a - m.base < m.size) {
            /* Known, unless it was unloaded and loaded again since: then
             * its entry is the loader's once more. */
            apply(m, virtualClock);
            return;
        }
    const uintptr_t base = imageOf(callerAddress);
    if (base == 0)
        return;
    static const uintptr_t simulator = imageOf(reinterpret_cast<const void *>(&noteBoardModule));
    SleepImport m{base, ntHeaders(base)->OptionalHeader.SizeOfImage,
                  base == simulator ? nullptr : findSleepSlot(base), nullptr};
    if (m.slot)
        m.original = *m.slot;
    if (m.slot && m.original == simulatedSleep())
        m.slot = nullptr; /* already ours: leave it */
    modules.push_back(m);
    apply(modules.back(), virtualClock);
}

void redirectModuleSleep(bool virtualClock)
{
    for (size_t i = 0; i < modules.size();) {
        if (stillLoaded(modules[i])) {
            apply(modules[i++], virtualClock);
        } else {
            modules.erase(modules.begin() + ptrdiff_t(i));
        }
    }
}

void restoreModuleSleep()
{
    redirectModuleSleep(false);
    modules.clear();
}

} // namespace vxsim

#endif
