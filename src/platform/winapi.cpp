// Linux stand-ins for the Windows services (see winapi.h).
#include "platform/winapi.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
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

// The file is read only if it is a regular file of at most kIniMaxBytes:
// a FIFO, a device or a huge file gives the default instead of a hang or
// an endless read. Opened without blocking, so a FIFO cannot hold up the
// open itself.
constexpr off_t kIniMaxBytes = 64 * 1024;
constexpr size_t kIniLineBytes = 1024;

int OpenIniFile(const char *path) {
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kIniMaxBytes) {
        close(fd);
        return -1;
    }
    return fd;
}

// Whole lines of an INI file, read through a small buffer. A line longer
// than the buffer is not split: it comes back once, marked too long, with
// its beginning.
class IniLines {
public:
    explicit IniLines(int fd) : fd_(fd) {}
    // False at the end of the file.
    bool Next(char *line, size_t size, bool *tooLong) {
        size_t n = 0;
        bool any = false;
        *tooLong = false;
        for (;;) {
            if (pos_ == len_ && !Fill()) break;
            any = true;
            const char c = chunk_[pos_++];
            if (c == '\n') break;
            if (n + 1 < size)
                line[n++] = c;
            else
                *tooLong = true;
        }
        line[n] = '\0';
        return any;
    }

private:
    bool Fill() {
        if (total_ >= kIniMaxBytes) return false;
        ssize_t got;
        do {
            got = read(fd_, chunk_, sizeof chunk_);
        } while (got < 0 && errno == EINTR);
        if (got <= 0) return false;
        total_ += got;
        pos_ = 0;
        len_ = static_cast<size_t>(got);
        return true;
    }
    int fd_;
    char chunk_[512];
    size_t pos_ = 0, len_ = 0;
    off_t total_ = 0;
};

}  // namespace

unsigned GetPrivateProfileIntA(const char *section, const char *key, int defaultValue, const char *fileName) {
    if (section == nullptr || key == nullptr || fileName == nullptr) return static_cast<unsigned>(defaultValue);
    char path[4096];
    if (!ResolveIniPath(fileName, path, sizeof path)) return static_cast<unsigned>(defaultValue);
    const int fd = OpenIniFile(path);
    if (fd < 0) return static_cast<unsigned>(defaultValue);

    unsigned result = static_cast<unsigned>(defaultValue);
    bool inSection = false;
    char line[kIniLineBytes];
    bool tooLong = false;
    IniLines lines(fd);
    while (lines.Next(line, sizeof line, &tooLong)) {
        char *s = Trim(line);
        if (*s == '[') {
            // A header too long to read whole, or never closed, names no
            // section we know: what follows belongs to no section.
            char *close = tooLong ? nullptr : strchr(s, ']');
            inSection = false;
            if (close == nullptr) continue;
            *close = '\0';
            inSection = SameName(Trim(s + 1), section);
            continue;
        }
        if (tooLong || !inSection || *s == ';' || *s == '#' || *s == '\0') continue;
        char *eq = strchr(s, '=');
        if (eq == nullptr) continue;
        *eq = '\0';
        if (SameName(Trim(s), key)) {
            result = ParseIniInt(Trim(eq + 1));
            break;
        }
    }
    close(fd);
    return result;
}
