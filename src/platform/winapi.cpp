// Linux stand-ins for the Windows services (see winapi.h).
#include "platform/winapi.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vxbus.h"

HGLOBAL GlobalAlloc(unsigned flags, size_t bytes) {
    if (bytes == 0) bytes = 1;
    return (flags & GMEM_ZEROINIT) ? calloc(1, bytes) : malloc(bytes);
}

HGLOBAL GlobalFree(HGLOBAL memory) {
    free(memory);
    return nullptr;
}

int SetRect(RECT *rect, int left, int top, int right, int bottom) {
    if (rect == nullptr) return 0;
    rect->left = left;
    rect->top = top;
    rect->right = right;
    rect->bottom = bottom;
    return 1;
}

void Sleep(uint32_t milliseconds) { SleepVx(milliseconds); }

namespace {

char *Trim(char *s) {
    while (*s && isspace(static_cast<unsigned char>(*s))) ++s;
    char *end = s + strlen(s);
    while (end > s && isspace(static_cast<unsigned char>(end[-1]))) *--end = '\0';
    return s;
}

bool SameName(const char *a, const char *b) {
    for (; *a && *b; ++a, ++b)
        if (tolower(static_cast<unsigned char>(*a)) != tolower(static_cast<unsigned char>(*b))) return false;
    return *a == *b;
}

// A bare name is looked for where INI files live; a name with a path as given.
bool ResolveIniPath(const char *fileName, char *path, size_t size) {
    if (strchr(fileName, '/') != nullptr) {
        return snprintf(path, size, "%s", fileName) < static_cast<int>(size);
    }
    const char *dir = getenv("VXBOARD_INI_DIR");
    if (dir == nullptr || *dir == '\0') dir = VX_INI_SYSTEM_DIR;
    return snprintf(path, size, "%s/%s", dir, fileName) < static_cast<int>(size);
}

// Leading decimal digits with an optional sign, as Windows reads them:
// "12abc" is 12, text without digits is 0; negative values read as 0.
unsigned ParseIniInt(const char *text) {
    char *end = nullptr;
    const long v = strtol(text, &end, 10);
    if (end == text || v < 0) return 0;
    return static_cast<unsigned>(v);
}

}  // namespace

unsigned GetPrivateProfileIntA(const char *section, const char *key, int defaultValue,
                               const char *fileName) {
    if (section == nullptr || key == nullptr || fileName == nullptr) return static_cast<unsigned>(defaultValue);
    char path[4096];
    if (!ResolveIniPath(fileName, path, sizeof path)) return static_cast<unsigned>(defaultValue);
    FILE *f = fopen(path, "r");
    if (f == nullptr) return static_cast<unsigned>(defaultValue);

    unsigned result = static_cast<unsigned>(defaultValue);
    bool inSection = false;
    char line[1024];
    while (fgets(line, sizeof line, f) != nullptr) {
        char *s = Trim(line);
        if (*s == ';' || *s == '#' || *s == '\0') continue;
        if (*s == '[') {
            char *close = strchr(s, ']');
            if (close == nullptr) continue;
            *close = '\0';
            inSection = SameName(Trim(s + 1), section);
            continue;
        }
        if (!inSection) continue;
        char *eq = strchr(s, '=');
        if (eq == nullptr) continue;
        *eq = '\0';
        if (SameName(Trim(s), key)) {
            result = ParseIniInt(Trim(eq + 1));
            break;
        }
    }
    fclose(f);
    return result;
}
