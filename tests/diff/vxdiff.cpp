// vxdiff: differential runs of two builds of the module.
//
//   vxdiff run [--real-time] [--wire] [--fill BYTE] --module PATH --out DIR SESSION...
//   vxdiff compare [--timing] [--context N] A B
//   vxdiff coverage [--list] SESSION...
//
// run loads a module (libvxtb23.so with dlopen, vxtb23.dll with LoadLibrary:
// any library with the fourteen exports) as a host would, and plays each
// session file against fresh simulated boards, writing DIR/NAME.log: per
// session line the decoded I2C transfers, committed indirect writes, bridge
// and PCI writes, interrupt and DMA events the hardware saw, the call's
// result, the fields of the host's records that changed, and a hash of
// every DMA buffer that changed (its bytes go to DIR/NAME.mem/). compare
// reads two such logs, or two such directories, and prints the first line
// where they part, with the session line that caused it. The session format
// and the log are described in docs/differential.md.
#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "module_exports.h"
#include "replay.h"
#include "vxbus.h"
#include "vxsim.h"
#include "vxtb23.h"

namespace {

// ---- Small helpers ------------------------------------------------------------

std::string Format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// Formats into a fixed buffer: vsnprintf ends the text with a zero and cuts what does not fit, so
// the result holds at most 1023 characters. The attribute on the declaration lets the compiler
// check the arguments against fmt; a std::string has to be passed as c_str().
std::string Format(const char *fmt, ...) {
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

// Splits at blanks, tabs and carriage returns and stops at a word that begins with #, so "info hue
// 5 # warm" gives three words. A # inside a word stays part of it. An empty line or a pure comment
// gives an empty vector, which Run and Coverage skip.
std::vector<std::string> Split(const std::string &line) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
        if (i >= line.size() || line[i] == '#') break;
        size_t j = i;
        while (j < line.size() && line[j] != ' ' && line[j] != '\t' && line[j] != '\r') ++j;
        out.push_back(line.substr(i, j - i));
        i = j;
    }
    return out;
}

std::string Join(const std::vector<std::string> &words) {
    std::string s;
    for (const std::string &w : words) s += (s.empty() ? "" : " ") + w;
    return s;
}

// Takes either kind of slash and cuts at the last dot: "corpus/a.b.txt" gives "a.b", while a name
// whose single dot comes first, such as ".x", is kept whole. Run names the log and the dump
// directory after the result, so the sessions of one run need different base names.
std::string BaseName(const std::string &path) {
    size_t slash = path.find_last_of("/\\");
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

bool MakeOneDir(const std::string &path) {
#ifdef _WIN32
    return CreateDirectoryA(path.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
#else
    return mkdir(path.c_str(), 0777) == 0 || errno == EEXIST;
#endif
}

// The directory and its missing parents.
bool MakeDir(const std::string &path) {
    // Makes each prefix that ends before a separator: a/b/c makes a, then a/b, and the last call
    // makes the whole. Starting at 1 skips a leading slash, and the colon test skips the root of a
    // drive such as C:. Results for the parents are ignored, because the last call fails if a
    // parent is missing.
    for (size_t i = 1; i < path.size(); ++i)
        if ((path[i] == '/' || path[i] == '\\') && path[i - 1] != ':') MakeOneDir(path.substr(0, i));
    return MakeOneDir(path);
}

// Reads in binary and removes the carriage return itself, so a file with Windows line ends gives
// the same lines on both systems. Lines are appended to what the vector holds. A last line without
// a newline is kept, while a newline at the very end adds no empty line.
bool ReadLines(const std::string &path, std::vector<std::string> &lines) {
    FILE *f = fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    std::string cur;
    int c;
    while ((c = fgetc(f)) != EOF) {
        if (c == '\n') {
            if (!cur.empty() && cur.back() == '\r') cur.pop_back();
            lines.push_back(cur);
            cur.clear();
        } else {
            cur += static_cast<char>(c);
        }
    }
    if (!cur.empty()) lines.push_back(cur);
    fclose(f);
    return true;
}

bool ReadFile(const std::string &path, std::vector<uint8_t> &bytes) {
    FILE *f = fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
    fclose(f);
    return true;
}

// Every file run writes is checked: a log or dump cut short (a full disk)
// would compare as a divergence, or worse as agreement up to where it ends.
bool writeFailed = false;

// errno can be 0 when a stream failed without setting it, so EIO stands in for the message. The
// flag stays set for the rest of the run, and Run turns it into exit status 2.
void WriteFailed(const std::string &path, int err) {
    fprintf(stderr, "vxdiff run: cannot write %s: %s\n", path.c_str(), strerror(err != 0 ? err : EIO));
    writeFailed = true;
}

// A whole file of bytes; false (reported) when it was not written in full.
bool WriteWhole(const std::string &path, const uint8_t *data, size_t bytes) {
    FILE *f = fopen(path.c_str(), "wb");
    if (f == nullptr) {
        WriteFailed(path, errno);
        return false;
    }
    errno = 0;
    const bool written = fwrite(data, 1, bytes, f) == bytes;
    int err = errno;
    // Buffered bytes may reach the disk just at the close, so a full disk can show up here. The
    // error of the close is taken only if the write had worked, which keeps the first error for
    // the message.
    if (fclose(f) != 0 && written) err = errno;
    if (written && err == 0) return true;
    WriteFailed(path, err);
    return false;
}

// Closes a log; false (reported) when any write to it or the close failed.
bool CloseLog(FILE *log, const std::string &path) {
    errno = 0;
    // fflush forces out what the stream still holds, and ferror also catches a failure of an
    // earlier fprintf whose result was not looked at.
    const bool ok = fflush(log) == 0 && ferror(log) == 0;
    int err = errno;
    if (fclose(log) != 0 && ok) err = errno;
    if (ok && err == 0) return true;
    WriteFailed(path, err);
    return false;
}

// 64-bit FNV-1a: the xor comes before the multiplication, and the product wraps modulo 2 to the
// 64. Changes compares these hashes to notice a changed buffer and writes them to the log, so
// another constant or order would make new logs differ from old ones.
uint64_t Fnv1a(const uint8_t *p, size_t n) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
    return h;
}

// A number as the session writes it: decimal or 0x hex, optionally negative;
// values up to 0xFFFFFFFF are taken as their 32-bit pattern.
bool ParseNumber(const std::string &text, int64_t &out) {
    if (text.empty()) return false;
    // strtoll reports overflow through errno, so it has to be cleared first. Base 0 takes 0x for
    // hex and a leading zero for octal, so 010 is 8.
    errno = 0;
    char *end = nullptr;
    const long long v = strtoll(text.c_str(), &end, 0);
    if (errno != 0 || end == text.c_str() || *end != '\0') return false;
    // The range spans signed and unsigned 32-bit values, so -1 and 0xFFFFFFFF both pass and become
    // the same bits once cast to 32 bits; 0x100000000 is refused.
    if (v < INT32_MIN || v > static_cast<long long>(UINT32_MAX)) return false;
    out = v;
    return true;
}

// ---- The module under test ------------------------------------------------------

// The fourteen exports of the library under test.
struct Module : ModuleExports {
#ifdef _WIN32
    HMODULE lib = nullptr;
#else
    void *lib = nullptr;
#endif
    std::string error;

    // Looks one export up in lib, which Load must have set. Bind calls it through a lambda and
    // casts the address to the export's type.
    void *Symbol(const char *name) {
#ifdef _WIN32
        return reinterpret_cast<void *>(GetProcAddress(lib, name));
#else
        return dlsym(lib, name);
#endif
    }

    // Loaded afresh for every session, so that the module's process-wide
    // storage (its default offsets) starts as a host's first load finds it.
    bool Load(const std::string &path) {
#ifdef _WIN32
        lib = LoadLibraryA(path.c_str());
        if (lib == nullptr) {
            error = Format("cannot load %s: error %lu", path.c_str(), GetLastError());
            return false;
        }
#else
        // RTLD_NOW resolves the library's function references here, so a missing one fails the
        // load and not a later call in the middle of a session. RTLD_LOCAL keeps its symbols from
        // satisfying references of libraries loaded later.
        lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (lib == nullptr) {
            error = Format("cannot load %s: %s", path.c_str(), dlerror());
            return false;
        }
#endif
        // Bind returns the missing names joined by commas, which becomes the message; an empty
        // string means that the function pointers are all set.
        error = Bind([this](const char *name) { return Symbol(name); });
        if (!error.empty()) {
            error = path + " lacks the export(s) " + error;
            return false;
        }
        return true;
    }

    // Does nothing without a library, and clears lib so that a second call does nothing either.
    // The function pointers are not cleared, so no export may be called afterwards; Run therefore
    // ends the Session first, whose destructor may still call ExitImageBoard.
    void Unload() {
        if (lib == nullptr) return;
#ifdef _WIN32
        FreeLibrary(lib);
#else
        dlclose(lib);
#endif
        lib = nullptr;
    }
};

// ---- Named fields of the host's records ------------------------------------------

enum FieldKind { kSigned, kUnsigned, kAddress, kText };

// Where a named member lies in a record and how its value is printed: kSigned in decimal,
// kUnsigned in hex, kAddress through Symbol and kText as a quoted string. The name is what the log
// shows and what an info line uses to find the field.
struct Field {
    const char *name;
    uint32_t offset;
    uint32_t size;
    FieldKind kind;
};

// Builds a Field from the member's own declaration, so offset and size follow the struct when it
// changes. The name is the member as written in the table, dots included, which gives nested
// members names such as sourceRect.left.
#define VXD_FIELD(T, member, kind)                                        \
    {                                                                     \
#member, static_cast < uint32_t>(offsetof(T, member)),            \
            static_cast < uint32_t>(sizeof(((T *)nullptr)->member)), kind \
    }
#define VXD_RECT(T, member)                                                                                     \
    VXD_FIELD(T, member.left, kSigned), VXD_FIELD(T, member.top, kSigned), VXD_FIELD(T, member.right, kSigned), \
        VXD_FIELD(T, member.bottom, kSigned)
#define VXD_TARGET(member)                                                                                       \
    VXD_FIELD(BoardInfo, member.baseAddress, kAddress), VXD_FIELD(BoardInfo, member.pitch, kSigned),             \
        VXD_FIELD(BoardInfo, member.height, kSigned), VXD_FIELD(BoardInfo, member.bitsPerPixel, kUnsigned),      \
        VXD_FIELD(BoardInfo, member.bytesPerPixel, kUnsigned), VXD_FIELD(BoardInfo, member.formatCode, kSigned), \
        VXD_RECT(BoardInfo, member.targetRect)

// A change in bytes that no row covers still shows up in the log, but as an offset with raw hex
// from the second half of FieldChanges. The order here is the order of the change lines, so moving
// a row alters the logs.
const Field kInfoFields[] = {
    VXD_FIELD(BoardInfo, signature, kUnsigned),
    VXD_FIELD(BoardInfo, boardType, kSigned),
    VXD_FIELD(BoardInfo, modelName, kText),
    VXD_FIELD(BoardInfo, pciAddress, kUnsigned),
    VXD_FIELD(BoardInfo, physBase, kUnsigned),
    VXD_FIELD(BoardInfo, regBase, kUnsigned),
    VXD_FIELD(BoardInfo, irqLine, kUnsigned),
    VXD_FIELD(BoardInfo, irqParam, kUnsigned),
    VXD_FIELD(BoardInfo, featureFlags, kUnsigned),
    VXD_FIELD(BoardInfo, optionFlags, kUnsigned),
    VXD_FIELD(BoardInfo, boardTypeCopy, kSigned),
    VXD_FIELD(BoardInfo, slotNibble, kUnsigned),
    VXD_FIELD(BoardInfo, nativeBitsPerPixel, kUnsigned),
    VXD_FIELD(BoardInfo, nativeBytesPerPixel, kUnsigned),
    VXD_RECT(BoardInfo, sourceRect),
    VXD_TARGET(screenTarget),
    VXD_TARGET(bufferTarget),
    VXD_FIELD(BoardInfo, inputSource, kSigned),
    VXD_FIELD(BoardInfo, brightness, kUnsigned),
    VXD_FIELD(BoardInfo, contrast, kUnsigned),
    VXD_FIELD(BoardInfo, hue, kSigned),
    VXD_FIELD(BoardInfo, saturation, kSigned),
    VXD_FIELD(BoardInfo, captureFormat, kSigned),
    VXD_FIELD(BoardInfo, videoStandard, kUnsigned),
    VXD_FIELD(BoardInfo, halfHeight, kSigned),
    VXD_FIELD(BoardInfo, videoOffset, kUnsigned),
    VXD_FIELD(BoardInfo, syncMode, kSigned),
    VXD_FIELD(BoardInfo, activeSize, kUnsigned),
    VXD_FIELD(BoardInfo, clockRange, kUnsigned),
    VXD_FIELD(BoardInfo, filterFlags, kUnsigned),
    VXD_FIELD(BoardInfo, offsetMargins, kUnsigned),
    VXD_FIELD(BoardInfo, frameCount, kSigned),
    VXD_FIELD(BoardInfo, fieldOrder, kUnsigned),
    VXD_FIELD(BoardInfo, screenFormat, kSigned),
    VXD_FIELD(BoardInfo, bufferFormat, kSigned),
    VXD_FIELD(BoardInfo, captureParam7, kSigned),
    VXD_FIELD(BoardInfo, processorParam, kSigned),
    VXD_FIELD(BoardInfo, scanMode, kSigned),
    VXD_FIELD(BoardInfo, lineTotal, kSigned),
    VXD_FIELD(BoardInfo, frameTotal, kSigned),
    VXD_FIELD(BoardInfo, screenOffset, kUnsigned),
    VXD_FIELD(BoardInfo, activeTarget, kSigned),
    VXD_FIELD(BoardInfo, capturedCount, kSigned),
    VXD_FIELD(BoardInfo, liveFlag, kSigned),
    VXD_FIELD(BoardInfo, captureStart, kUnsigned),
    VXD_FIELD(BoardInfo, irqCapture, kUnsigned),
    VXD_FIELD(BoardInfo, frameBase, kSigned),
    VXD_FIELD(BoardInfo, captureStartTick, kUnsigned),
    VXD_FIELD(BoardInfo, bufferFrames, kSigned),
    VXD_FIELD(BoardInfo, secondBufferBase, kAddress),
    VXD_FIELD(BoardInfo, secondBufferFrames, kSigned),
    VXD_FIELD(BoardInfo, blockSize, kSigned),
    VXD_FIELD(BoardInfo, blockList, kAddress),
    VXD_FIELD(BoardInfo, statusBlock, kAddress),
    VXD_FIELD(BoardInfo, noWait, kSigned),
    VXD_FIELD(BoardInfo, ownerHandle, kAddress),
};

const Field kStatusFields[] = {
    VXD_FIELD(CaptureStatusBlock, active, kSigned),          VXD_FIELD(CaptureStatusBlock, blockId, kSigned),
    VXD_FIELD(CaptureStatusBlock, irqLine, kSigned),         VXD_FIELD(CaptureStatusBlock, interlaced, kUnsigned),
    VXD_FIELD(CaptureStatusBlock, irqParam, kUnsigned),      VXD_FIELD(CaptureStatusBlock, paramWordA, kUnsigned),
    VXD_FIELD(CaptureStatusBlock, paramWordB, kUnsigned),    VXD_FIELD(CaptureStatusBlock, paramHalfA, kSigned),
    VXD_FIELD(CaptureStatusBlock, slotId, kSigned),          VXD_FIELD(CaptureStatusBlock, isrWord, kSigned),
    VXD_FIELD(CaptureStatusBlock, paramByte, kUnsigned),     VXD_FIELD(CaptureStatusBlock, fieldsPerFrame, kSigned),
    VXD_FIELD(CaptureStatusBlock, bufferFrames, kUnsigned),  VXD_FIELD(CaptureStatusBlock, dmaAddress, kAddress),
    VXD_FIELD(CaptureStatusBlock, dmaAddressCopy, kAddress), VXD_FIELD(CaptureStatusBlock, frameBytes, kUnsigned),
    VXD_FIELD(CaptureStatusBlock, paramHalfB, kSigned),      VXD_FIELD(CaptureStatusBlock, paramHalfC, kSigned),
    VXD_FIELD(CaptureStatusBlock, fieldsToCapture, kSigned), VXD_FIELD(CaptureStatusBlock, paramWordC, kUnsigned),
    VXD_FIELD(CaptureStatusBlock, paramWordD, kUnsigned),    VXD_FIELD(CaptureStatusBlock, fieldOffset, kSigned),
    VXD_FIELD(CaptureStatusBlock, frameIndex, kUnsigned),
};

const Field *FindField(const Field *table, size_t n, const std::string &name) {
    for (size_t i = 0; i < n; ++i)
        if (name == table[i].name) return &table[i];
    return nullptr;
}

uint32_t LoadField(const uint8_t *base, const Field &f) {
    uint32_t v = 0;
    // Copies at most four bytes: a narrower field leaves the upper bytes of v at zero, and a wider
    // one yields its low half on a little-endian machine. memcpy also works at an offset that is
    // not aligned.
    memcpy(&v, base + f.offset, std::min<uint32_t>(f.size, 4));
    if (f.kind == kSigned && f.size < 4) {
        const uint32_t sign = 1u << (f.size * 8 - 1);
        // Sign extension by flipping the sign bit and subtracting it: for a 2-byte 0xFFFE, sign is
        // 0x8000, the xor gives 0x7FFE and the subtraction 0xFFFFFFFE, which prints as -2.
        v = (v ^ sign) - sign;
    }
    return v;
}

// ---- A session being played ---------------------------------------------------------

struct Buffer {
    std::string name;
    uint8_t *memory = nullptr;  // aligned inside storage
    uint32_t bytes = 0;
    uint32_t pitch = 0;
    // Bytes per pixel, 1 to 4, or 0 when the session gave none. This and pitch go into the log's
    // buffer line, where compare takes them to turn an offset into a line and a pixel.
    uint32_t bpp = 0;
    bool dma = true;  // registered as a DMA target and hashed
    // Hash of the contents last accounted for: after the fill, a poke or a logged change. Changes
    // logs the buffer when its contents no longer give this value.
    uint64_t hash = 0;
    // Owns the bytes, 64 more than asked for so that an aligned start fits in.
    std::unique_ptr<uint8_t[]> storage;
};

// One simulated board with the host's record for it. info is allocated by BoardLine and freed by
// the Session's destructor; copies of a Board share that pointer, so the struct itself frees
// nothing. handle is null before InitImageBoard and again after the line that closes the board.
struct Board {
    int id = -1;
    BoardInfo *info = nullptr;
    BoardHandle *handle = nullptr;
    // Copies of the record and its status block from the start of the line, for Changes to compare
    // with. statusBefore is empty when the block could not be read then.
    std::vector<uint8_t> infoBefore;
    std::vector<uint8_t> statusBefore;
    // Where the block was when last looked at; a different address in info means a new block,
    // which is compared with zeros.
    const void *statusAt = nullptr;
};

struct Options {
    bool realTime = false;
    bool wire = false;
    int fill = 0;  // initial byte of buffers that name none
};

// Plays one session file against one loaded module. Line is the entry: it copies the host's
// records, runs a directive or an export call, then writes what the hardware saw and what changed.
// The module and the log are borrowed and must outlive the object. A failing line leaves its
// reason in error_, and the caller stops there.
class Session {
public:
    Session(Module &m, const Options &o, FILE *log, std::string memDir, std::string memRef)
        : m_(m), opt_(o), log_(log), memDir_(std::move(memDir)), memRef_(std::move(memRef)) {}
    ~Session() {
        // A session stopped by an error may leave boards open; close them
        // as a host would before letting go of the record.
        for (Board &b : boards_) {
            // Call clears ownerHandle as soon as ExitImageBoard returns, while handle lasts until
            // the end of the line, so the second test keeps a board that has been closed from
            // being closed again.
            if (b.handle != nullptr && b.info->ownerHandle == b.handle) m_.exitImageBoard(b.handle);
            free(b.info);
        }
    }

    // Plays one line; false (with error_ set) stops the session.
    bool Line(int number, const std::vector<std::string> &words);
    const std::string &Error() const { return error_; }

private:
    // Returns false so that a failing path can record its reason and leave in one statement, as in
    // return Fail(...) or ok || Fail(...).
    bool Fail(const std::string &what) {
        error_ = what;
        return false;
    }
    bool Number(const std::string &text, int64_t &out, const char *what);
    bool Value(const std::string &text, int64_t &out, const char *what);
    // A pointer into boards_, so it is good only until BoardLine adds another board and the vector
    // moves.
    Board *Current() { return current_ < 0 ? nullptr : &boards_[current_]; }
    bool StatusReadable(const Board &b) const;
    std::string Symbol(uint32_t address) const;
    void Out(const std::string &text, uint64_t timeNs, bool timed = true);
    void Events();
    void FlushTransfer();
    void Snapshot();
    void Changes();
    void FieldChanges(const char *prefix, const Field *table, size_t n, const uint8_t *before, const uint8_t *after,
                      size_t size);
    bool Directive(const std::vector<std::string> &w, bool &handled);
    bool Need(const std::vector<std::string> &w, size_t n, const char *usage);
    bool NeedBoard(const std::string &op);
    bool At(const std::string &text, uint64_t &ns);
    bool SettingLine(const std::vector<std::string> &w);

public:  // the directives' rows (kDirectives) name them
    bool BoardLine(const std::vector<std::string> &w);
    bool UseLine(const std::vector<std::string> &w);
    bool SourceLine(const std::vector<std::string> &w);
    bool FlagsLine(const std::vector<std::string> &w);
    bool BufferLine(const std::vector<std::string> &w);
    bool PokeLine(const std::vector<std::string> &w);
    bool InfoLine(const std::vector<std::string> &w);
    bool AdvanceLine(const std::vector<std::string> &w);
    bool CheckLine(const std::vector<std::string> &w);
    bool ExpectLine(const std::vector<std::string> &w);

private:
    bool Call(const std::vector<std::string> &w, BoardHandle *handle, int32_t &result);
    bool Poll(const std::vector<std::string> &w);

    Module &m_;
    Options opt_;
    FILE *log_;
    // The same directory twice: memDir_ is the path the dumps are written to, memRef_ its name
    // relative to the log. The second goes into the log, so compare still finds the dumps after
    // the output directory has been moved.
    std::string memDir_, memRef_;
    std::vector<Board> boards_;
    std::vector<std::unique_ptr<Buffer>> buffers_;
    int current_ = -1;
    int line_ = 0;
    // Set by the first export call and not cleared again, so an expect checks the latest call even
    // when directives stand between them.
    bool haveResult_ = false;
    int32_t lastResult_ = 0;
    std::string error_;
    std::string transfer_;  // decoded transfer being assembled
    int transferBoard_ = -1;
    uint64_t transferNs_ = 0;
    RECT lastRect_{};
    bool rectCall_ = false;
    // What the session passed in lastRect_; a difference after the call means that the module
    // altered the caller's rectangle, which Changes logs.
    RECT rectBefore_{};
    std::map<int, uint32_t> select_;  // last select word written, per board
    Board *closing_ = nullptr;        // closed by this line: its handle goes after the log
};

bool Session::Number(const std::string &text, int64_t &out, const char *what) {
    if (ParseNumber(text, out)) return true;
    return Fail(Format("%s '%s' is not a number", what, text.c_str()));
}

// A number, or @BUFFER[+OFFSET]: the bus address of a host buffer's byte.
bool Session::Value(const std::string &text, int64_t &out, const char *what) {
    // @frame+16 gives the bus address 16 bytes into the buffer frame, while text without @ goes to
    // Number. @info is the current board's own record, unless a buffer of that name is found
    // first.
    if (text.empty() || text[0] != '@') return Number(text, out, what);
    std::string name = text.substr(1);
    int64_t offset = 0;
    const size_t plus = name.find('+');
    if (plus != std::string::npos) {
        if (!ParseNumber(name.substr(plus + 1), offset) || offset < 0)
            return Fail(Format("%s '%s': bad offset", what, text.c_str()));
        name = name.substr(0, plus);
    }
    for (const auto &b : buffers_)
        if (b->name == name) {
            if (offset > b->bytes) return Fail(Format("%s '%s' lies past the buffer", what, text.c_str()));
            out = vxsim_bus_address(b->memory + offset);
            return true;
        }
    if (name == "info" && Current() != nullptr) {
        out = vxsim_bus_address(reinterpret_cast<uint8_t *>(Current()->info) + offset);
        return true;
    }
    return Fail(Format("%s '%s': no buffer named %s", what, text.c_str(), name.c_str()));
}

// Addresses differ from run to run; the log names them by what they point
// into: a session buffer, a board's record or its module handle.
std::string Symbol(uint32_t address, const std::vector<std::unique_ptr<Buffer>> &buffers,
                   const std::vector<Board> &boards) {
    // Buffers are tried first, then the records, then the module handles; what fits none is
    // printed as plain hex. 0 needs no name, since null reads the same in each run.
    if (address == 0) return "0";
    for (const auto &b : buffers) {
        const uint32_t base = vxsim_bus_address(b->memory);
        // The test includes the end of the buffer, so the address just past the last byte of a
        // 4096-byte buffer frame reads @frame+4096. The comparison with base comes first because
        // the subtraction is unsigned and would wrap.
        if (address >= base && address - base <= b->bytes) return Format("@%s+%u", b->name.c_str(), address - base);
    }
    for (size_t i = 0; i < boards.size(); ++i) {
        const uint32_t info = vxsim_bus_address(boards[i].info);
        if (address >= info && address - info < sizeof(BoardInfo))
            return Format("@info%u+%u", static_cast<unsigned>(i), address - info);
    }
    // The handle's size is the module's business: an address belongs to the
    // nearest handle at or below it, within a page (its status block).
    size_t best = boards.size();
    // Serves as the limit and as the best distance so far: starting at 4096 rejects an address a
    // page or more above a handle, and each closer handle lowers it. With handles at 0x1000 and
    // 0x1800, address 0x1810 is 0x810 from the first and 0x10 from the second, which wins.
    uint32_t bestOffset = 4096;
    for (size_t i = 0; i < boards.size(); ++i) {
        if (boards[i].handle == nullptr) continue;
        const uint32_t h = vxsim_bus_address(boards[i].handle);
        if (address >= h && address - h < bestOffset) {
            best = i;
            bestOffset = address - h;
        }
    }
    if (best < boards.size()) return Format("@handle%u+%u", static_cast<unsigned>(best), bestOffset);
    return Format("0x%08x", address);
}

std::string Session::Symbol(uint32_t address) const { return ::Symbol(address, buffers_, boards_); }

// The block lies in the module's handle (readable while the board is open)
// or in host memory the session owns (a buffer or the record).
bool Session::StatusReadable(const Board &b) const {
    if (b.statusAt == nullptr) return false;
    const std::string where = Symbol(vxsim_bus_address(b.statusAt));
    // A block inside a handle is gone once the board is closed, so it may not be read after
    // ExitImageBoard; closing_ covers the rest of that line, when handle is still set for naming.
    if (where.rfind("@handle", 0) == 0) return b.handle != nullptr && &b != closing_;
    // Plain hex means that the address lies in nothing the session knows, and reading it could
    // crash the tool.
    return where[0] == '@';
}

// Two blanks set these lines apart from session lines, which begin with L; compare tells them by
// that first character. Field and rectangle changes pass timed false, because they are found after
// the call and have no instant of their own.
void Session::Out(const std::string &text, uint64_t timeNs, bool timed) {
    if (timed)
        fprintf(log_, "  %s @t=%" PRIu64 "\n", text.c_str(), timeNs);
    else
        fprintf(log_, "  %s\n", text.c_str());
}

void Session::FlushTransfer() {
    if (transfer_.empty()) return;
    // The prefix is left out for board 0, so the log of a session with that board alone carries no
    // board numbers. The time is that of the transfer's first event.
    Out((transferBoard_ > 0 ? Format("[b%d] ", transferBoard_) : std::string()) + "i2c " + transfer_, transferNs_);
    transfer_.clear();
}

// What the hardware saw since the last line, from the simulator's trace.
void Session::Events() {
    std::vector<VxSimEvent> ev(vxsim_trace_count());
    // Read in one go and then cleared, so that an event is logged once and with the line that
    // caused it. The vector is cut to the number of events the read delivered.
    if (!ev.empty()) ev.resize(vxsim_trace_read(0, ev.data(), ev.size()));
    vxsim_trace_clear();
    for (const VxSimEvent &e : ev) {
        const std::string b = e.board > 0 ? Format("[b%d] ", e.board) : std::string();
        std::string text;  // an event line outside the transfers
        switch (e.kind) {
        case VXSIM_EV_I2C_START:
        case VXSIM_EV_I2C_RESTART:
            // A repeated start closes one line and opens the next: "S ba A 09 A Sr", then "Sr bb A
            // 5a N P". The marker at the end of the first shows that it was not ended by a stop.
            if (e.kind == VXSIM_EV_I2C_RESTART && !transfer_.empty()) transfer_ += " Sr";
            FlushTransfer();
            transfer_ = e.kind == VXSIM_EV_I2C_START ? "S" : "Sr";
            transferBoard_ = e.board;
            transferNs_ = e.timeNs;
            break;
        case VXSIM_EV_I2C_BYTE:
            if (transfer_.empty()) {  // bytes clocked with no start before them
                transfer_ = "-";
                transferBoard_ = e.board;
                transferNs_ = e.timeNs;
            }
            transfer_ += Format(" %02x %c", e.value & 0xFF, (e.flags & VXSIM_F_ACK) ? 'A' : 'N');
            break;
        case VXSIM_EV_I2C_STOP:
            if (transfer_.empty()) {
                transfer_ = "-";
                transferBoard_ = e.board;
                transferNs_ = e.timeNs;
            }
            transfer_ += " P";
            FlushTransfer();
            break;
        case VXSIM_EV_COMMIT: text = Format("commit %u 0x%08x", e.addr, e.value); break;
        case VXSIM_EV_REG_WRITE: {
            const char *name = vxsim_reg_name(e.addr);
            const std::string reg = name ? name : Format("+%u", e.addr);
            // DMA addresses are named by the buffer they point into.
            const bool address = e.addr == VXSIM_REG_DMA_ADDR_A || e.addr == VXSIM_REG_DMA_ADDR_B;
            const std::string value = address ? Symbol(e.value) : Format("0x%08x", e.value);
            // In wire mode each register write is logged as it comes, and leaving the case here
            // with text empty keeps it from ending the transfer being assembled.
            if (opt_.wire) {
                Out(b + Format("w reg %s <- %s", reg.c_str(), value.c_str()), e.timeNs);
                break;
            }
            // The bus lines and the indirect path show as decoded transfers
            // and commits; of the select register, the words that carry an
            // index or the mode bit (not the line drivers' 4 and 12).
            if (e.addr == VXSIM_REG_I2C || e.addr == VXSIM_REG_DATA || e.addr == VXSIM_REG_COMMIT) break;
            if (e.addr == VXSIM_REG_SELECT) {
                uint32_t &last = select_[e.board];
                // last is updated before the filter, so a word that returns after a filtered one
                // counts as new: 0x80010000, 4, 0x80010000 logs the first and the third. The same
                // word twice in a row is logged once. A board without an entry starts from 0.
                const bool same = last == e.value;
                last = e.value;
                if (same || (e.value & 0x800F0000u) == 0) break;
            }
            text = Format("reg %s <- %s", reg.c_str(), value.c_str());
            break;
        }
        case VXSIM_EV_PCI_WRITE: text = Format("pci [%u] <- 0x%08x", e.addr, e.value); break;
        case VXSIM_EV_IRQ: text = Format("SetIRQNum %u %s", e.addr, Symbol(e.value).c_str()); break;
        case VXSIM_EV_FAULT: {
            char fault[512];
            vxsim_fault_text(e.value, fault, sizeof fault);
            text = Format("fault %u: %s", e.addr, fault);
            break;
        }
        case VXSIM_EV_DMA_START:
            text = Format("dma start bits %u field %d", e.addr, static_cast<int32_t>(e.value));
            break;
        case VXSIM_EV_DMA_FIELD:
            text = Format("dma field %s %u bytes%s%s", Symbol(e.addr).c_str(), e.value,
                          (e.flags & VXSIM_F_DMA_SECOND) ? " B" : " A", (e.flags & VXSIM_F_DMA_ODD) ? " odd" : "");
            break;
        case VXSIM_EV_DMA_DONE: text = Format("dma done frames %u", e.value); break;
        case VXSIM_EV_DMA_STOP: text = "dma stop"; break;
        case VXSIM_EV_IRQ_FIRE: text = Format("irq line %u fields %u", e.addr, e.value); break;
        case VXSIM_EV_IRQ_REARM:
            text = Format("irq rearm %s %s", Symbol(e.addr).c_str(), Symbol(e.value).c_str());
            break;
        case VXSIM_EV_IRQ_DONE: text = Format("irq done frameIndex %u", e.value); break;
        default:
            if (!opt_.wire) break;
            // Line-level events sit inside the transfer they belong to.
            switch (e.kind) {
            case VXSIM_EV_REG_READ: {
                const char *name = vxsim_reg_name(e.addr);
                Out(b + Format("w reg %s -> 0x%08x", name ? name : Format("+%u", e.addr).c_str(), e.value), e.timeNs);
                break;
            }
            case VXSIM_EV_PCI_READ: Out(b + Format("w pci [%u] -> 0x%08x", e.addr, e.value), e.timeNs); break;
            case VXSIM_EV_SLEEP_US: Out(Format("w SleepMicro %u", e.value), e.timeNs); break;
            case VXSIM_EV_SLEEP_MS: Out(Format("w SleepVx %u", e.value), e.timeNs); break;
            case VXSIM_EV_TICK: Out(Format("w GetTickCountVx -> %u", e.value), e.timeNs); break;
            default: break;
            }
        }
        // An event line ends the transfer in progress, so that the two stay in the order the
        // hardware saw them. The wire lines above are written straight out and so come before the
        // transfer they belong to.
        if (!text.empty()) {
            FlushTransfer();
            Out(b + text, e.timeNs);
        }
    }
}

// Line calls this before the line runs, and BoardLine again after it has added a board. Full
// copies are kept, because nothing tells which bytes of a record the module is going to write.
void Session::Snapshot() {
    for (Board &b : boards_) {
        const uint8_t *p = reinterpret_cast<const uint8_t *>(b.info);
        b.infoBefore.assign(p, p + sizeof(BoardInfo));
        b.statusAt = b.info->statusBlock;
        b.statusBefore.clear();
        // Must follow the assignment of statusAt, which StatusReadable looks at. A block that
        // cannot be read leaves statusBefore empty.
        if (StatusReadable(b)) {
            const uint8_t *s = static_cast<const uint8_t *>(b.statusAt);
            b.statusBefore.assign(s, s + sizeof(CaptureStatusBlock));
        }
    }
}

void Session::FieldChanges(const char *prefix, const Field *table, size_t n, const uint8_t *before,
                           const uint8_t *after, size_t size) {
    // Marks the bytes covered by the table, changed or not, so that the second loop can report
    // changes outside it. Padding between the members counts as outside.
    std::vector<bool> named(size, false);
    for (size_t i = 0; i < n; ++i) {
        const Field &f = table[i];
        for (uint32_t k = 0; k < f.size; ++k) named[f.offset + k] = true;
        if (memcmp(before + f.offset, after + f.offset, f.size) == 0) continue;
        std::string from, to;
        if (f.kind == kText) {
            // strnlen stops at the field's size, so a name that fills its field without a closing
            // zero is not read past its end.
            from = "\"" +
                   std::string(reinterpret_cast<const char *>(before + f.offset),
                               strnlen(reinterpret_cast<const char *>(before + f.offset), f.size)) +
                   "\"";
            to = "\"" +
                 std::string(reinterpret_cast<const char *>(after + f.offset),
                             strnlen(reinterpret_cast<const char *>(after + f.offset), f.size)) +
                 "\"";
        } else {
            const uint32_t a = LoadField(before, f), b = LoadField(after, f);
            if (f.kind == kAddress) {
                from = Symbol(a);
                to = Symbol(b);
            } else if (f.kind == kSigned) {
                from = Format("%d", static_cast<int32_t>(a));
                to = Format("%d", static_cast<int32_t>(b));
            } else {
                from = Format("0x%x", a);
                to = Format("0x%x", b);
            }
        }
        Out(Format("%s %s %s -> %s", prefix, f.name, from.c_str(), to.c_str()), 0, false);
    }
    // Bytes of no named field belong to the host: a write there is news.
    for (size_t i = 0; i < size; ++i) {
        if (named[i] || before[i] == after[i]) continue;
        size_t j = i;
        std::string from, to;
        // Gathers neighbouring changed bytes into one line of at most 16; a longer run continues
        // on the next line. If bytes 4 to 23 changed, there is a line for +4 with 16 bytes and one
        // for +20 with 4.
        while (j < size && !named[j] && before[j] != after[j] && j - i < 16) {
            from += Format("%02x", before[j]);
            to += Format("%02x", after[j]);
            ++j;
        }
        Out(Format("%s +%u %s -> %s", prefix, static_cast<unsigned>(i), from.c_str(), to.c_str()), 0, false);
        // Back to the last byte reported, since the loop's own ++i then moves to the first one not
        // looked at. j is at least i + 1 here, because byte i has passed the same tests.
        i = j - 1;
    }
}

// What changed in the host's records and buffers since the snapshot.
void Session::Changes() {
    for (size_t i = 0; i < boards_.size(); ++i) {
        Board &b = boards_[i];
        const std::string infoName =
            boards_.size() > 1 ? Format("info%u", static_cast<unsigned>(i)) : std::string("info");
        FieldChanges(infoName.c_str(), kInfoFields, sizeof kInfoFields / sizeof *kInfoFields, b.infoBefore.data(),
                     reinterpret_cast<const uint8_t *>(b.info), sizeof(BoardInfo));
        // The block field by field; one newly pointed at against zeros.
        const void *before = b.statusAt;
        // The call may have moved the block, so the pointer is read afresh from info, and before
        // keeps the old one.
        b.statusAt = b.info->statusBlock;
        if (StatusReadable(b)) {
            // A block that is new, or that could not be read earlier, is compared with zeros, so
            // its nonzero fields appear as changes from 0.
            if (before != b.statusAt || b.statusBefore.empty()) b.statusBefore.assign(sizeof(CaptureStatusBlock), 0);
            const std::string statusName =
                boards_.size() > 1 ? Format("status%u", static_cast<unsigned>(i)) : std::string("status");
            FieldChanges(statusName.c_str(), kStatusFields, sizeof kStatusFields / sizeof *kStatusFields,
                         b.statusBefore.data(), static_cast<const uint8_t *>(b.statusAt), sizeof(CaptureStatusBlock));
        }
    }
    if (rectCall_ && memcmp(&rectBefore_, &lastRect_, sizeof(RECT)) != 0)
        Out(Format("rect (%d, %d, %d, %d)", static_cast<int>(lastRect_.left), static_cast<int>(lastRect_.top),
                   static_cast<int>(lastRect_.right), static_cast<int>(lastRect_.bottom)),
            0, false);
    for (const auto &buf : buffers_) {
        if (!buf->dma) continue;
        // Hashes the whole buffer, which finds writes by the DMA engine and by the module alike
        // without knowing who made them.
        const uint64_t h = Fnv1a(buf->memory, buf->bytes);
        if (h == buf->hash) continue;
        buf->hash = h;
        // The line number and the buffer name make the file unique within a session, because a
        // buffer is dumped at most once per line.
        const std::string file = Format("L%d-%s.bin", line_, buf->name.c_str());
        WriteWhole(memDir_ + "/" + file, buf->memory, buf->bytes);
        fprintf(log_, "  mem %s fnv %016" PRIx64 " @dump=%s/%s\n", buf->name.c_str(), h, memRef_.c_str(), file.c_str());
    }
}

bool SourceCode(const std::string &name, int &source) {
    static const struct {
        const char *name;
        int code;
    } kSources[] = {
        {"none", VXSIM_SOURCE_NONE}, {"625i", VXSIM_SOURCE_625I},   {"525i", VXSIM_SOURCE_525I},
        {"750p", VXSIM_SOURCE_750P}, {"1125i", VXSIM_SOURCE_1125I},
    };
    for (const auto &s : kSources)
        if (name == s.name) {
            source = s.code;
            return true;
        }
    return false;
}

// Directives that set one thing of the current board from their numbers
// (named for the message when one is not a number); apply returns why the
// simulator refused, or nullptr.
struct BoardSetting {
    const char *op;
    const char *usage;
    // How many numbers follow the word, at most 3, the size of names here and of v in SettingLine.
    int count;
    const char *names[3];
    // Gets the numbers as parsed, and the row casts them to the widths the simulator takes. The
    // lambdas in the table capture nothing, which is what lets them convert to this plain function
    // pointer.
    const char *(*apply)(int board, const int64_t *v);
};

const BoardSetting kBoardSettings[] = {
    {"raster",
     "raster LINES FIELDS_PER_SECOND INTERLACED",
     3,
     {"lines", "rate", "interlaced"},
     [](int id, const int64_t *v) -> const char * {
         const int ok = vxsim_video_set_raster(id, static_cast<uint32_t>(v[0]), static_cast<uint32_t>(v[1]),
                                               static_cast<int>(v[2]));
         return ok == 0 ? nullptr : "the simulator refused the raster";
     }},
    {"counters",
     "counters LINES PERIOD",
     2,
     {"lines", "period"},
     [](int id, const int64_t *v) -> const char * {
         vxsim_video_set_counters(id, static_cast<int32_t>(v[0]), static_cast<int32_t>(v[1]));
         return nullptr;
     }},
    {"i2c-status",
     "i2c-status 0|1",
     1,
     {"bit"},
     [](int id, const int64_t *v) -> const char * {
         vxsim_bridge_set_i2c_status(id, static_cast<int>(v[0]));
         return nullptr;
     }},
    {"status-bits",
     "status-bits N",
     1,
     {"bits"},
     [](int id, const int64_t *v) -> const char * {
         vxsim_bridge_set_status_bits(id, static_cast<uint32_t>(v[0]));
         return nullptr;
     }},
    {"eeprom-code",
     "eeprom-code SLOT CODE",
     2,
     {"slot", "code"},
     [](int id, const int64_t *v) -> const char * {
         if (v[0] < 0 || v[0] > 63) return "slot out of 0..63";
         vxsim_eeprom_program_code(id, static_cast<int>(v[0]), static_cast<int32_t>(v[1]));
         return nullptr;
     }},
};

// The helpers of the directives: a word count, a current board, a time.
bool Session::Need(const std::vector<std::string> &w, size_t n, const char *usage) {
    if (w.size() == n) return true;
    return Fail(Format("usage: %s", usage));
}

bool Session::NeedBoard(const std::string &op) {
    return Current() != nullptr || Fail(op + ": no board yet (board TYPE BRIDGE first)");
}

// A time in ms since the simulator's reset, or +MS from now.
bool Session::At(const std::string &text, uint64_t &ns) {
    int64_t ms;
    const bool rel = !text.empty() && text[0] == '+';
    if (!Number(rel ? text.substr(1) : text, ms, "time")) return false;
    if (ms < 0) return Fail("time must not be negative");
    // With the clock at 100 ms, +40 gives 140000000 ns and 40 gives 40000000 ns. The product is
    // taken in 64 bits, as 5000 ms already exceeds 32 bits of nanoseconds.
    ns = static_cast<uint64_t>(ms) * 1000000u + (rel ? vxsim_now_ns() : 0);
    return true;
}

// board TYPE plain|probed [revision=N] [code=N|blank] [noeeprom]: a new board, the current one.
bool Session::BoardLine(const std::vector<std::string> &w) {
    int64_t a = 0;
    if (w.size() < 3) return Fail("usage: board TYPE plain|probed [revision=N] [code=N|blank] [noeeprom]");
    VxSimBoardConfig cfg;
    vxsim_board_config_default(&cfg);
    if (!Number(w[1], a, "board type")) return false;
    cfg.boardType = static_cast<int32_t>(a);
    if (w[2] == "plain")
        cfg.bridge = VXSIM_BRIDGE_PLAIN;
    else if (w[2] == "probed")
        cfg.bridge = VXSIM_BRIDGE_PROBED;
    else
        return Fail("bridge '" + w[2] + "' is neither plain nor probed");
    // rfind with position 0 tests whether the word starts with the prefix, and substr then takes
    // the number after it: from 5 for code=, from 9 for revision=. A number that does not parse
    // fails the whole condition, and the word ends as an unknown option.
    for (size_t i = 3; i < w.size(); ++i) {
        if (w[i] == "noeeprom")
            cfg.noEeprom = 1;
        else if (w[i] == "code=blank")
            cfg.eepromTypeCode = 0;
        else if (w[i].rfind("code=", 0) == 0 && ParseNumber(w[i].substr(5), a))
            cfg.eepromTypeCode = static_cast<int32_t>(a);
        else if (w[i].rfind("revision=", 0) == 0 && ParseNumber(w[i].substr(9), a))
            cfg.revision = static_cast<uint32_t>(a);
        else
            return Fail("unknown board option '" + w[i] + "'");
    }
    Board nb;
    nb.id = vxsim_board_create(&cfg);
    if (nb.id < 0) return Fail("the simulator refused the board");
    // Zeroed memory, so that fields vxsim_board_fill_info leaves alone start at 0 and the log does
    // not depend on chance contents. The destructor releases it with free, which matches calloc.
    nb.info = static_cast<BoardInfo *>(calloc(1, sizeof(BoardInfo)));
    vxsim_board_fill_info(nb.id, nb.info);
    boards_.push_back(nb);
    current_ = static_cast<int>(boards_.size()) - 1;
    Snapshot();  // what the host filled in is not the module's doing
    return true;
}

// use INDEX: the current board.
bool Session::UseLine(const std::vector<std::string> &w) {
    int64_t a = 0;
    if (!Need(w, 2, "use INDEX") || !Number(w[1], a, "board index")) return false;
    if (a < 0 || a >= static_cast<int64_t>(boards_.size())) return Fail(Format("no board %d", static_cast<int>(a)));
    current_ = static_cast<int>(a);
    return true;
}

// source NAME [at [+]MS]: the signal at the current board's input.
bool Session::SourceLine(const std::vector<std::string> &w) {
    const std::string &op = w[0];
    Board *cur = Current();
    uint64_t ns = 0;
    int source;
    if (!NeedBoard(op)) return false;
    if (w.size() != 2 && !(w.size() == 4 && w[2] == "at")) return Fail("usage: source NAME [at [+]MS]");
    if (!SourceCode(w[1], source)) return Fail("unknown source '" + w[1] + "' (none 625i 525i 750p 1125i)");
    if (w.size() == 4) {
        if (!At(w[3], ns)) return false;
        return vxsim_video_set_source_at(cur->id, source, ns) == 0 || Fail("the simulator refused the source");
    }
    return vxsim_video_set_source(cur->id, source) == 0 || Fail("the simulator refused the source");
}

// flags N [at [+]MS]: the signal's flags.
bool Session::FlagsLine(const std::vector<std::string> &w) {
    const std::string &op = w[0];
    Board *cur = Current();
    int64_t a = 0;
    uint64_t ns = 0;
    if (!NeedBoard(op)) return false;
    if (w.size() != 2 && !(w.size() == 4 && w[2] == "at")) return Fail("usage: flags N [at [+]MS]");
    if (!Number(w[1], a, "flags")) return false;
    if (w.size() == 4) {
        if (!At(w[3], ns)) return false;
        vxsim_video_set_flags_at(cur->id, static_cast<uint32_t>(a), ns);
    } else {
        vxsim_video_set_flags(cur->id, static_cast<uint32_t>(a));
    }
    return true;
}

// buffer NAME BYTES [pitch=N] [bpp=N] [fill=N] [host]: host memory, given to the DMA engine unless host.
bool Session::BufferLine(const std::vector<std::string> &w) {
    int64_t a = 0;
    if (w.size() < 3) return Fail("usage: buffer NAME BYTES [pitch=N] [bpp=N] [fill=N] [host]");
    auto buf = std::make_unique<Buffer>();
    buf->name = w[1];
    // + and @ are the marks Value splits a reference at, so a name holding one could not be
    // referred to.
    if (buf->name.empty() || buf->name.find_first_of("+@") != std::string::npos)
        return Fail("bad buffer name '" + buf->name + "'");
    for (const auto &other : buffers_)
        if (other->name == buf->name) return Fail("buffer " + buf->name + " exists");
    if (!Number(w[2], a, "size")) return false;
    if (a <= 0 || a > (64 << 20)) return Fail("buffer size out of 1..64 MiB");
    buf->bytes = static_cast<uint32_t>(a);
    int fill = opt_.fill;
    for (size_t i = 3; i < w.size(); ++i) {
        if (w[i] == "host")
            buf->dma = false;
        else if (w[i].rfind("pitch=", 0) == 0 && ParseNumber(w[i].substr(6), a) && a > 0)
            buf->pitch = static_cast<uint32_t>(a);
        else if (w[i].rfind("bpp=", 0) == 0 && ParseNumber(w[i].substr(4), a) && a >= 1 && a <= 4)
            buf->bpp = static_cast<uint32_t>(a);
        else if (w[i].rfind("fill=", 0) == 0 && ParseNumber(w[i].substr(5), a))
            fill = static_cast<int>(a & 0xFF);
        else
            return Fail("unknown buffer option '" + w[i] + "'");
    }
    // The spare 64 bytes let the start be rounded up to a multiple of 64: an allocation 16 past
    // such a multiple moves up by 48, and for one already on it the outer % 64 turns 64 into 0.
    buf->storage.reset(new uint8_t[buf->bytes + 64]);
    buf->memory = buf->storage.get() + (64 - reinterpret_cast<uintptr_t>(buf->storage.get()) % 64) % 64;
    memset(buf->memory, fill, buf->bytes);
    if (buf->dma && vxsim_host_buffer_add(buf->memory, buf->bytes) != 0)
        return Fail("the simulator refused the buffer");
    // Taken after the fill, so the host's own contents are not logged as a change at the end of
    // this line.
    buf->hash = Fnv1a(buf->memory, buf->bytes);
    fprintf(log_, "  buffer %s %u bytes pitch %u bpp %u%s\n", buf->name.c_str(), buf->bytes, buf->pitch, buf->bpp,
            buf->dma ? "" : " host");
    buffers_.push_back(std::move(buf));
    return true;
}

// poke BUFFER OFFSET VALUE: a word the host writes into a buffer.
bool Session::PokeLine(const std::vector<std::string> &w) {
    int64_t a = 0, b = 0;
    if (!Need(w, 4, "poke BUFFER OFFSET VALUE") || !Number(w[2], a, "offset") || !Value(w[3], b, "value")) return false;
    for (const auto &buf : buffers_)
        if (buf->name == w[1]) {
            // The word is four bytes, so the last offset that fits a buffer of 16 is 12. a is 64
            // bits wide and was parsed from a 32-bit range, so a + 4 cannot wrap.
            if (a < 0 || a + 4 > buf->bytes) return Fail("offset outside the buffer");
            const uint32_t v = static_cast<uint32_t>(b);
            memcpy(buf->memory + a, &v, 4);
            // The poke is the host's doing; a new hash keeps Changes from logging it as a change
            // of the buffer.
            if (buf->dma) buf->hash = Fnv1a(buf->memory, buf->bytes);
            return true;
        }
    return Fail("no buffer named " + w[1]);
}

// info FIELD VALUE: a BoardInfo field the host sets.
bool Session::InfoLine(const std::vector<std::string> &w) {
    // Line has taken its snapshot before this runs, so the new value shows in the log as a change
    // of the record, in contrast to a poke into a buffer.
    const std::string &op = w[0];
    Board *cur = Current();
    int64_t a = 0;
    if (!NeedBoard(op) || !Need(w, 3, "info FIELD VALUE")) return false;
    const Field *f = FindField(kInfoFields, sizeof kInfoFields / sizeof *kInfoFields, w[1]);
    if (f == nullptr || f->kind == kText) return Fail("no settable BoardInfo field '" + w[1] + "'");
    if (!Value(w[2], a, "value")) return false;
    const uint32_t v = static_cast<uint32_t>(a);
    memcpy(reinterpret_cast<uint8_t *>(cur->info) + f->offset, &v, f->size);
    return true;
}

// advance MS: the platform's own wait.
bool Session::AdvanceLine(const std::vector<std::string> &w) {
    int64_t a = 0;
    if (!Need(w, 2, "advance MS") || !Number(w[1], a, "time")) return false;
    if (a < 0) return Fail("time must not be negative");
    // The platform's own wait: virtual time moves, real time passes.
    SleepVx(static_cast<uint32_t>(a));
    return true;
}

// check faults|frames|fields N: what the session means to have happened,
// checked on every build.
bool Session::CheckLine(const std::vector<std::string> &w) {
    const std::string &op = w[0];
    Board *cur = Current();
    int64_t a = 0;
    if (!Need(w, 3, "check faults|frames|fields N") || !Number(w[2], a, "count")) return false;
    uint64_t got;
    // Faults are counted for the simulator as a whole, while frames and fields are counted per
    // board and need one.
    if (w[1] != "faults" && !NeedBoard(op)) return false;
    if (w[1] == "faults")
        got = vxsim_fault_count();
    else if (w[1] == "frames")
        got = vxsim_dma_frames(cur->id);
    else if (w[1] == "fields")
        got = vxsim_dma_fields(cur->id);
    else
        return Fail("check: faults, frames or fields");
    if (got != static_cast<uint64_t>(a))
        return Fail(Format("check %s: %" PRIu64 ", expected %" PRId64, w[1].c_str(), got, a));
    return true;
}

// expect VALUE|handle|NULL: the last call's result.
bool Session::ExpectLine(const std::vector<std::string> &w) {
    int64_t a = 0;
    if (!Need(w, 2, "expect VALUE|handle|NULL")) return false;
    // InitImageBoard's result is a handle or NULL.
    if (w[1] == "handle" || w[1] == "NULL")
        a = w[1] == "handle";
    else if (!Value(w[1], a, "value"))
        return false;
    if (!haveResult_) return Fail("expect follows no call");
    // Both sides are compared as 32-bit values, so expect 0xFFFFFFFF matches a result of -1.
    if (static_cast<int32_t>(a) != lastResult_)
        return Fail(Format("expected %d (0x%x), the call returned %d (0x%x)", static_cast<int32_t>(a),
                           static_cast<uint32_t>(a), lastResult_, static_cast<uint32_t>(lastResult_)));
    return true;
}

// A setting of kBoardSettings: its numbers, then the simulator's call.
bool Session::SettingLine(const std::vector<std::string> &w) {
    const std::string &op = w[0];
    for (const BoardSetting &setting : kBoardSettings) {
        if (op != setting.op) continue;
        if (!NeedBoard(op) || !Need(w, static_cast<size_t>(setting.count) + 1, setting.usage)) return false;
        int64_t v[3] = {};
        for (int i = 0; i < setting.count; ++i)
            if (!Number(w[static_cast<size_t>(i) + 1], v[i], setting.names[i])) return false;
        const char *refused = setting.apply(Current()->id, v);
        return refused == nullptr || Fail(refused);
    }
    return false;
}

// The directives: lines that set up the simulated boards and the host's
// side, or check what happened, rather than call the module.
struct DirectiveRow {
    const char *op;
    // Gets the whole line, with the command word at index 0, and returns false with error_ set to
    // stop the session.
    bool (Session::*run)(const std::vector<std::string> &w);
};

const DirectiveRow kDirectives[] = {
    {"board", &Session::BoardLine},   {"use", &Session::UseLine},         {"source", &Session::SourceLine},
    {"flags", &Session::FlagsLine},   {"buffer", &Session::BufferLine},   {"poke", &Session::PokeLine},
    {"info", &Session::InfoLine},     {"advance", &Session::AdvanceLine}, {"check", &Session::CheckLine},
    {"expect", &Session::ExpectLine},
};

// Plays a directive line; handled false when the line is none (a call).
bool Session::Directive(const std::vector<std::string> &w, bool &handled) {
    handled = true;
    for (const DirectiveRow &d : kDirectives)
        if (w[0] == d.op) return (this->*d.run)(w);
    for (const BoardSetting &setting : kBoardSettings)
        if (w[0] == setting.op) return SettingLine(w);
    // Reached when neither table has the word. handled stays true when a directive fails, so the
    // caller has to look at the return value first and at handled after it.
    handled = false;
    return true;
}

// One export call; "null" before the name passes a NULL handle (or record).
bool Session::Call(const std::vector<std::string> &words, BoardHandle *handle, int32_t &result) {
    // words is the call without a leading null or poll. The arguments are parsed first, so a bad
    // number stops the line before the module is entered.
    const std::string &op = words[0];
    std::vector<int64_t> v;
    for (size_t i = 1; i < words.size(); ++i) {
        int64_t x;
        // The word null in place of the rectangle is no number; the loop ends with the selector
        // alone in v, and noRect below picks it up.
        if (op == "SetTargetRect" && i == 2 && words[i] == "null") break;
        if (!Value(words[i], x, "argument")) return false;
        v.push_back(x);
    }
    auto args = [&](size_t n, const char *usage) {
        if (v.size() == n) return true;
        return Fail(Format("usage: %s", usage));
    };
    const auto i32 = [&](size_t i) { return static_cast<int32_t>(v[i]); };
    rectCall_ = false;
    if (op == "InitImageBoard") {
        if (!args(0, "InitImageBoard")) return false;
        Board *cur = Current();
        // For this call handle is just a marker for null or not, and the board's record is passed
        // instead.
        BoardHandle *h = m_.initImageBoard(handle == nullptr ? nullptr : cur->info);
        // Reduced to 1 or 0, because the handle's address changes from run to run; expect handle
        // and expect NULL compare with these two values.
        result = h == nullptr ? 0 : 1;
        if (handle != nullptr && h != nullptr) {
            cur->handle = h;
            // The host keeps the handle in its record.
            cur->info->ownerHandle = h;
            // The host wrote ownerHandle here, not the module, so the snapshot gets the same value
            // and Changes stays silent about it.
            memcpy(cur->infoBefore.data() + offsetof(BoardInfo, ownerHandle), &h, sizeof h);
        }
        return true;
    }
    if (op == "ExitImageBoard") {
        if (!args(0, "ExitImageBoard")) return false;
        result = m_.exitImageBoard(handle);
        if (handle != nullptr) {
            // The host forgets the handle; the log still names addresses
            // in it (the detached status block) until the line is done.
            closing_ = Current();
            closing_->info->ownerHandle = nullptr;
            memset(closing_->infoBefore.data() + offsetof(BoardInfo, ownerHandle), 0, sizeof(BoardHandle *));
        }
        return true;
    }
    if (op == "SendI2CByte") {
        if (!args(3, "SendI2CByte DEVICE REG VALUE")) return false;
        result = m_.sendI2CByte(handle, i32(0), i32(1), i32(2));
    } else if (op == "ReceiveI2CByte") {
        if (!args(2, "ReceiveI2CByte DEVICE REG")) return false;
        result = m_.receiveI2CByte(handle, i32(0), i32(1));
    } else if (op == "ReadProtCode") {
        if (!args(1, "ReadProtCode SLOT")) return false;
        result = m_.readProtCode(handle, i32(0));
    } else if (op == "WriteProtCode") {
        if (!args(2, "WriteProtCode SLOT CODE")) return false;
        result = m_.writeProtCode(handle, i32(0), i32(1));
    } else if (op == "SetVideoParam") {
        if (!args(2, "SetVideoParam TYPE VALUE")) return false;
        result = m_.setVideoParam(handle, i32(0), i32(1));
    } else if (op == "SetCaptureParam") {
        if (!args(2, "SetCaptureParam TYPE VALUE")) return false;
        result = m_.setCaptureParam(handle, i32(0), i32(1));
    } else if (op == "SetTargetRect") {
        const bool noRect = words.size() == 3 && words[2] == "null";
        if (!noRect && !args(5, "SetTargetRect SELECTOR LEFT TOP RIGHT BOTTOM | SetTargetRect SELECTOR null"))
            return false;
        if (noRect && !args(1, "SetTargetRect SELECTOR null")) return false;
        if (!noRect) {
            lastRect_ = RECT{i32(1), i32(2), i32(3), i32(4)};
            rectBefore_ = lastRect_;
            rectCall_ = true;
        }
        result = m_.setTargetRect(handle, i32(0), noRect ? nullptr : &lastRect_);
    } else if (op == "GetSignalParam") {
        if (!args(1, "GetSignalParam TYPE")) return false;
        result = m_.getSignalParam(handle, i32(0));
    } else if (op == "WaitSignalEvent") {
        if (!args(2, "WaitSignalEvent TYPE TIMEOUT_MS")) return false;
        // Cast straight from 64 bits to unsigned, so a timeout written as -1 arrives as
        // 0xFFFFFFFF.
        result = m_.waitSignalEvent(handle, i32(0), static_cast<uint32_t>(v[1]));
    } else if (op == "CaptureSingleTo") {
        if (!args(2, "CaptureSingleTo TARGET FRAME")) return false;
        result = m_.captureSingleTo(handle, i32(0), i32(1));
    } else if (op == "GetCaptureStatus") {
        if (!args(0, "GetCaptureStatus")) return false;
        result = m_.getCaptureStatus(handle);
    } else if (op == "StopCapture") {
        if (!args(0, "StopCapture")) return false;
        result = m_.stopCapture(handle);
    } else {
        return Fail("unknown command '" + op + "'");
    }
    return true;
}

// poll CALL ARGS... until VALUE [every MS] [max N]: calls until the result
// is VALUE, with the platform's wait between calls.
bool Session::Poll(const std::vector<std::string> &w) {
    // The word until separates the call from the wanted value; it needs at least one word before
    // it and one after.
    auto until = std::find(w.begin(), w.end(), "until");
    if (until == w.end() || until == w.begin() + 1 || until + 1 == w.end())
        return Fail("usage: poll CALL ARGS... until VALUE [every MS] [max N]");
    const std::vector<std::string> call(w.begin() + 1, until);
    int64_t want = 0, every = 1, max = 10000;
    if (!Value(*(until + 1), want, "value")) return false;
    // Options come in pairs of word and value, so the step is 2, and the test for a missing value
    // comes before it + 1 is read.
    for (auto it = until + 2; it != w.end(); it += 2) {
        if (it + 1 == w.end()) return Fail("poll: '" + *it + "' needs a value");
        if (*it == "every") {
            if (!Number(*(it + 1), every, "interval") || every < 0) return Fail("poll: bad interval");
        } else if (*it == "max") {
            if (!Number(*(it + 1), max, "count") || max < 1) return Fail("poll: bad count");
        } else {
            return Fail("poll: unknown option '" + *it + "'");
        }
    }
    Board *cur = Current();
    if (cur == nullptr) return Fail("no board yet");
    int32_t result = 0;
    int64_t n = 0;
    while (n < max) {
        if (!Call(call, cur->handle, result)) return false;
        ++n;
        // The wait is skipped after the call that matched, so no time is added behind the result.
        // When max runs out, the last result is kept without an error; an expect after the poll is
        // what catches it.
        if (result == static_cast<int32_t>(want)) break;
        SleepVx(static_cast<uint32_t>(every));
    }
    // The trace is read once for all the calls of the poll, so their events stand together in
    // front of one result line.
    Events();
    FlushTransfer();
    fprintf(log_, "  = %d (0x%08x) after %" PRId64 " call%s\n", result, static_cast<uint32_t>(result), n,
            n == 1 ? "" : "s");
    haveResult_ = true;
    lastResult_ = result;
    return true;
}

// The order matters: the session line is written first, then the records are copied, the line is
// run, and a call's result is logged after its hardware events and before the changes to records
// and buffers. compare relies on this layout to say which line a difference belongs to.
bool Session::Line(int number, const std::vector<std::string> &words) {
    line_ = number;
    fprintf(log_, "L%d %s @t=%" PRIu64 "\n", number, Join(words).c_str(), vxsim_now_ns());
    fflush(log_);  // a module that crashes the run leaves the log up to its call
    Snapshot();
    bool handled = false;
    // An expect changes nothing, so it leaves before events and changes are looked for.
    if (words[0] == "expect") return Directive(words, handled);
    if (!Directive(words, handled)) return false;
    if (!handled) {
        if (words[0] == "poll") {
            if (!Poll(words)) return false;
        } else {
            std::vector<std::string> call = words;
            bool null = false;
            if (call[0] == "null") {
                null = true;
                call.erase(call.begin());
                if (call.empty()) return Fail("null: which call?");
            }
            Board *cur = Current();
            if (cur == nullptr) return Fail("no board yet (board TYPE BRIDGE first)");
            // null in front of the call is the way to use an export without an open board, so the
            // check is passed over then.
            if (!null && call[0] != "InitImageBoard" && cur->handle == nullptr)
                return Fail(call[0] + ": the board is not open (InitImageBoard first, or null " + call[0] + ")");
            // A second handle would overwrite the first in the Board, which could then not be
            // closed.
            if (!null && call[0] == "InitImageBoard" && cur->handle != nullptr)
                return Fail("InitImageBoard: the board is open");
            // InitImageBoard has no handle yet; the value 1 just tells Call that the record is to
            // be passed, and it is not dereferenced.
            BoardHandle *handle = null                          ? nullptr
                                  : call[0] == "InitImageBoard" ? reinterpret_cast<BoardHandle *>(1)
                                                                : cur->handle;
            int32_t result = 0;
            if (!Call(call, handle, result)) return false;
            Events();
            FlushTransfer();
            if (call[0] == "InitImageBoard")
                fprintf(log_, "  = %s\n", result ? "handle" : "NULL");
            else
                fprintf(log_, "  = %d (0x%08x)\n", result, static_cast<uint32_t>(result));
            haveResult_ = true;
            lastResult_ = result;
        }
    }
    // For a call the trace has been read before the result line, so there is normally nothing
    // left; for a directive such as advance the events are logged here.
    Events();
    FlushTransfer();
    Changes();
    if (closing_ != nullptr) {
        // Let go just now, because Changes still needed handle to name addresses inside the closed
        // one.
        closing_->handle = nullptr;
        closing_ = nullptr;
    }
    return true;
}

// ---- run ------------------------------------------------------------------------------

int Run(int argc, char **argv) {
    // Returns 1 for a bad command line and 2 when a file, the module or a session failed. A
    // session that stops early does not end the run: the others are still played, and status
    // remembers it. An unreadable session, a log that cannot be opened or a module that does not
    // load ends the run at once.
    Options opt;
    std::string module, out;
    std::vector<std::string> sessions;
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--real-time")
            opt.realTime = true;
        else if (a == "--wire")
            opt.wire = true;
        else if ((a == "--module" || a == "--out") && i + 1 < argc)
            (a == "--module" ? module : out) = argv[++i];
        else if (a == "--fill" && i + 1 < argc) {
            int64_t v;
            if (!ParseNumber(argv[++i], v) || v < 0 || v > 255) {
                fprintf(stderr, "vxdiff run: --fill takes a byte, not '%s'\n", argv[i]);
                return 1;
            }
            opt.fill = static_cast<int>(v);
        } else if (!a.empty() && a[0] == '-') {
            fprintf(stderr, "vxdiff run: unknown option '%s'\n", a.c_str());
            return 1;
        } else
            sessions.push_back(a);
    }
    if (module.empty() || out.empty() || sessions.empty()) {
        fprintf(stderr, "usage: vxdiff run [--real-time] [--wire] [--fill BYTE] --module PATH --out DIR SESSION...\n");
        return 1;
    }
    if (!MakeDir(out)) {
        fprintf(stderr, "vxdiff run: cannot create %s\n", out.c_str());
        return 2;
    }
#ifndef _WIN32
    // The module's INI setting is read from this directory on Linux: one
    // that has no vxboard.ini, as a Windows prefix has none either.
    const std::string iniDir = out + "/no-ini";
    MakeDir(iniDir);
    // The 1 replaces a value already in the environment, so the result does not depend on the
    // machine's own setting.
    setenv("VXBOARD_INI_DIR", iniDir.c_str(), 1);
#endif
    int status = 0;
    for (const std::string &path : sessions) {
        std::vector<std::string> lines;
        if (!ReadLines(path, lines)) {
            fprintf(stderr, "vxdiff run: cannot read %s\n", path.c_str());
            return 2;
        }
        const std::string name = BaseName(path);
        const std::string memDir = out + "/" + name + ".mem";
        MakeDir(memDir);
        const std::string logPath = out + "/" + name + ".log";
        FILE *log = fopen(logPath.c_str(), "w");
        if (log == nullptr) {
            WriteFailed(logPath, errno);
            return 2;
        }
        vxsim_reset();
        vxsim_set_clock_mode(opt.realTime ? VXSIM_CLOCK_REAL : VXSIM_CLOCK_VIRTUAL);
        vxsim_trace_lines(0);
        vxsim_trace_enable(1);
        // Lines that start with # are left out of the comparison, so the path, module and clock
        // may differ between two logs; compare reads the module line for its report.
        fprintf(log, "# vxdiff log of session %s\n# module %s\n# clock %s%s\n", path.c_str(), module.c_str(),
                opt.realTime ? "real" : "virtual", opt.wire ? ", wire level" : "");
        Module m;
        if (!m.Load(module)) {
            fprintf(stderr, "vxdiff run: %s\n", m.error.c_str());
            fclose(log);
            return 2;
        }
        bool ok = true;
        {
            // The inner block ends the Session before the log is closed and the module unloaded,
            // because its destructor may still call ExitImageBoard.
            Session s(m, opt, log, memDir, name + ".mem");
            for (size_t i = 0; i < lines.size() && ok; ++i) {
                const std::vector<std::string> words = Split(lines[i]);
                if (words.empty()) continue;
                if (!s.Line(static_cast<int>(i + 1), words)) {
                    fprintf(stderr, "%s:%u: %s\n", path.c_str(), static_cast<unsigned>(i + 1), s.Error().c_str());
                    fprintf(log, "# stopped: %s\n", s.Error().c_str());
                    ok = false;
                }
            }
        }
        // compare takes this last line as proof that the session ran to its end, so it is written
        // just after a session without an error.
        if (ok) fprintf(log, "# end\n");
        if (!CloseLog(log, logPath)) ok = false;
        vxsim_reset();
        vxsim_host_buffers_clear();
        m.Unload();
        if (!ok || writeFailed) status = 2;
    }
    return status;
}

// ---- compare --------------------------------------------------------------------------

struct Log {
    std::string path;
    std::string module;
    std::vector<std::string> lines;
};

// The part of a line that must agree: without the context after " @"
// (simulated time, dump file name); with --timing the time must agree too.
std::string Key(const std::string &line, bool timing) {
    // Cuts at the first of the two tags. A mem line is compared without its dump's name, and with
    // --timing the time stays in the key. When neither tag is there, both positions are npos and
    // substr returns the line whole.
    size_t at = line.find(" @t=");
    size_t dump = line.find(" @dump=");
    if (timing) at = std::string::npos;
    return line.substr(0, std::min(at, dump));
}

std::string Context(const std::string &line, const char *tag) {
    // Returns what follows the tag up to the next blank or the end of the line, or an empty string
    // without the tag. Searching for the blank from at + 1 steps over the one that begins the tag.
    const size_t at = line.find(tag);
    if (at == std::string::npos) return std::string();
    size_t end = line.find(' ', at + 1);
    return line.substr(at + strlen(tag), end == std::string::npos ? std::string::npos : end - at - strlen(tag));
}

std::string Dir(const std::string &path) {
    // Dump names in a log are relative to the log's own directory; a bare file name stands in the
    // current one.
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// Where two dumps of one buffer first differ, as offset, line and pixel.
void ExplainMemory(const Log &a, const Log &b, const std::string &la, const std::string &lb,
                   const std::map<std::string, std::pair<uint32_t, uint32_t>> &layout) {
    const std::string fa = Context(la, " @dump="), fb = Context(lb, " @dump=");
    std::vector<uint8_t> da, db;
    if (fa.empty() || fb.empty() || !ReadFile(Dir(a.path) + "/" + fa, da) || !ReadFile(Dir(b.path) + "/" + fb, db)) {
        printf("  (the buffers' dumps are not at hand)\n");
        return;
    }
    // Compares over the shorter length. Dumps that agree there but differ in size have off equal
    // to n, and the byte missing from the shorter one is printed as 0.
    size_t n = std::min(da.size(), db.size()), off = 0;
    while (off < n && da[off] == db[off]) ++off;
    if (off == n && da.size() == db.size()) {
        printf("  (the dumps are equal)\n");
        return;
    }
    std::vector<std::string> w = Split(la);
    const std::string name = w.size() > 1 ? w[1] : "?";
    size_t last = off, count = 0;
    for (size_t i = off; i < n; ++i)
        if (da[i] != db[i]) {
            last = i;
            ++count;
        }
    printf("  first differing byte of buffer %s: offset %u (0x%x): 0x%02x vs 0x%02x; %u bytes differ, the last at %u\n",
           name.c_str(), static_cast<unsigned>(off), static_cast<unsigned>(off), off < da.size() ? da[off] : 0,
           off < db.size() ? db[off] : 0, static_cast<unsigned>(count), static_cast<unsigned>(last));
    // pitch and bpp come from the buffer's own line in the logs. Without a pitch there is no line
    // to name, and a pitch of 0 would divide by zero.
    auto it = layout.find(name);
    if (it != layout.end() && it->second.first > 0) {
        const uint32_t pitch = it->second.first, bpp = it->second.second;
        const size_t line = off / pitch, col = off % pitch;
        printf("  that is line %u, byte %u of the line (pitch %u)", static_cast<unsigned>(line),
               static_cast<unsigned>(col), pitch);
        if (bpp > 0) {
            printf(", pixel %u", static_cast<unsigned>(col / bpp));
            VxSimLineTag ta, tb;
            const size_t start = line * pitch;
            // The marker is read at the start of the line, and this test keeps the read inside
            // both dumps, as n is the shorter length.
            if (start + VXSIM_PICTURE_MARKER_PIXELS * bpp <= n) {
                const int ra = vxsim_picture_decode(&da[start], bpp, &ta);
                const int rb = vxsim_picture_decode(&db[start], bpp, &tb);
                printf("; line markers: ");
                if (ra == 0)
                    printf("frame %u field %u line %u", ta.frame, ta.field, ta.line);
                else
                    printf("none");
                printf(" vs ");
                if (rb == 0)
                    printf("frame %u field %u line %u", tb.frame, tb.field, tb.line);
                else
                    printf("none");
            }
        }
        printf("\n");
    }
}

// 0: the same; 1: they part (reported); 2: cannot compare.
int CompareLogs(const std::string &pa, const std::string &pb, bool timing, size_t context) {
    Log a, b;
    a.path = pa;
    b.path = pb;
    if (!ReadLines(pa, a.lines) || !ReadLines(pb, b.lines)) {
        printf("vxdiff: cannot read %s\n", !ReadLines(pa, a.lines) ? pa.c_str() : pb.c_str());
        return 2;
    }
    for (Log *l : {&a, &b})
        for (const std::string &s : l->lines)
            if (s.rfind("# module ", 0) == 0) l->module = s.substr(9);
    // Only the lines that record behaviour take part (not the comments).
    auto body = [](const Log &l) {
        // Holds indices instead of copies, so that the report can give the line numbers of the
        // original files.
        std::vector<size_t> idx;
        for (size_t i = 0; i < l.lines.size(); ++i)
            if (!l.lines[i].empty() && l.lines[i][0] != '#') idx.push_back(i);
        return idx;
    };
    const std::vector<size_t> ia = body(a), ib = body(b);
    std::map<std::string, std::pair<uint32_t, uint32_t>> layout;
    size_t k = 0;
    // k runs over both lists in step and stops at the first pair whose keys differ, or at the end
    // of the shorter list.
    for (; k < ia.size() && k < ib.size(); ++k) {
        const std::string &la = a.lines[ia[k]], &lb = b.lines[ib[k]];
        if (Key(la, timing) != Key(lb, timing)) break;
        const std::vector<std::string> w = Split(la);
        // A buffer line reads "buffer frame 4096 bytes pitch 64 bpp 2", so words 5 and 7 are the
        // numbers. Gathering them from the lines that agreed is enough, since a buffer is declared
        // before it can change.
        if (w.size() >= 8 && w[0] == "buffer")
            layout[w[1]] = {static_cast<uint32_t>(atoi(w[5].c_str())), static_cast<uint32_t>(atoi(w[7].c_str()))};
    }
    const bool endA = k == ia.size(), endB = k == ib.size();
    if (endA && endB) {
        // Agreeing up to where a run stopped, or died, is no agreement.
        for (const Log *l : {&a, &b}) {
            const std::string last = l->lines.empty() ? std::string() : l->lines.back();
            if (last == "# end") continue;
            if (last.rfind("# stopped", 0) == 0)
                printf("vxdiff: %s: the session stopped early in %s: %s\n", BaseName(pa).c_str(), l->path.c_str(),
                       last.c_str() + 2);
            else
                printf("vxdiff: %s: %s breaks off after line %u (the run died?)\n", BaseName(pa).c_str(),
                       l->path.c_str(), static_cast<unsigned>(l->lines.size()));
            return 2;
        }
        return 0;
    }
    // The session line (call) that the divergence falls in.
    std::string call = "(before the first session line)";
    // Walks back from the line before the difference to the nearest one starting with L. The j--
    // in the condition makes the loop end cleanly at 0 although j is unsigned.
    for (size_t j = k; j-- > 0;)
        if (a.lines[ia[j]][0] == 'L') {
            call = Key(a.lines[ia[j]], false);
            break;
        }
    // When both logs stand at a session line, the difference is in no call's output, so both lines
    // are named.
    if (k < ia.size() && a.lines[ia[k]][0] == 'L' && k < ib.size() && b.lines[ib[k]][0] == 'L')
        call = "between lines: " + Key(a.lines[ia[k]], false) + " / " + Key(b.lines[ib[k]], false);
    printf("vxdiff: %s: DIVERGENCE\n", BaseName(pa).c_str());
    printf("  session line: %s\n", call.c_str());
    printf("  A: %s (%s)\n  B: %s (%s)\n", pa.c_str(), a.module.c_str(), pb.c_str(), b.module.c_str());
    // The test keeps the unsigned subtraction from wrapping when fewer than context lines came
    // before.
    const size_t from = k > context ? k - context : 0;
    printf("  the same in both, before:\n");
    for (size_t j = from; j < k; ++j) printf("      %s\n", a.lines[ia[j]].c_str());
    auto side = [&](const char *tag, const Log &l, const std::vector<size_t> &idx) {
        // One log may have run out; its last line is then shown, which is # end, # stopped or the
        // place where it broke off.
        if (k >= idx.size()) {
            printf("  %s line %s: (log ends)%s\n", tag, "-", l.lines.empty() ? "" : (" " + l.lines.back()).c_str());
            return;
        }
        // idx[k] counts from 0 in the file, so + 1 gives the number an editor shows. Up to three
        // of the lines that follow are added.
        printf("  %s line %u: %s\n", tag, static_cast<unsigned>(idx[k] + 1), l.lines[idx[k]].c_str());
        for (size_t j = k + 1; j < idx.size() && j <= k + 3; ++j)
            printf("  %s   then: %s\n", tag, l.lines[idx[j]].c_str());
    };
    side("A", a, ia);
    side("B", b, ib);
    if (!endA && !endB) {
        const std::string &la = a.lines[ia[k]], &lb = b.lines[ib[k]];
        const std::vector<std::string> wa = Split(la), wb = Split(lb);
        // An offset can be compared just within the same buffer, so both have to be mem lines with
        // one name.
        if (wa.size() > 1 && wb.size() > 1 && wa[0] == "mem" && wb[0] == "mem" && wa[1] == wb[1])
            ExplainMemory(a, b, la, lb, layout);
    }
    return 1;
}

bool IsDir(const std::string &path) {
#ifdef _WIN32
    const DWORD attr = GetFileAttributesA(path.c_str());
    return attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_DIRECTORY);
#else
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
#endif
}

std::vector<std::string> LogsIn(const std::string &dir) {
    std::vector<std::string> names;
#ifdef _WIN32
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA((dir + "\\*.log").c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
        do names.push_back(fd.cFileName);
        while (FindNextFileA(h, &fd));
        FindClose(h);
    }
#else
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d)) {
            const std::string n = e->d_name;
            if (n.size() > 4 && n.compare(n.size() - 4, 4, ".log") == 0) names.push_back(n);
        }
        closedir(d);
    }
#endif
    // Directory order is up to the file system; sorting gives the report an order that does not
    // depend on it.
    std::sort(names.begin(), names.end());
    return names;
}

int Compare(int argc, char **argv) {
    bool timing = false;
    size_t context = 8;
    std::vector<std::string> paths;
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--timing")
            timing = true;
        else if (a == "--context" && i + 1 < argc)
            context = static_cast<size_t>(atoi(argv[++i]));
        else if (!a.empty() && a[0] == '-') {
            fprintf(stderr, "vxdiff compare: unknown option '%s'\n", a.c_str());
            return 2;
        } else
            paths.push_back(a);
    }
    if (paths.size() != 2) {
        fprintf(stderr, "usage: vxdiff compare [--timing] [--context N] LOG_A LOG_B | DIR_A DIR_B\n");
        return 2;
    }
    if (!IsDir(paths[0]) || !IsDir(paths[1])) return CompareLogs(paths[0], paths[1], timing, context);
    const std::vector<std::string> la = LogsIn(paths[0]), lb = LogsIn(paths[1]);
    if (la.empty()) {
        printf("vxdiff: no logs in %s\n", paths[0].c_str());
        return 2;
    }
    int worst = 0, divergent = 0;
    for (const std::string &n : la) {
        // A log missing on either side counts as 2, so a session that did not run cannot pass as
        // agreement.
        if (std::find(lb.begin(), lb.end(), n) == lb.end()) {
            printf("vxdiff: %s has no %s\n", paths[1].c_str(), n.c_str());
            worst = 2;
            continue;
        }
        const int r = CompareLogs(paths[0] + "/" + n, paths[1] + "/" + n, timing, context);
        if (r == 1) ++divergent;
        // The larger code wins: 2, not comparable, outranks 1, a divergence, and a later log that
        // agrees cannot lower it.
        worst = std::max(worst, r);
    }
    for (const std::string &n : lb)
        if (std::find(la.begin(), la.end(), n) == la.end()) {
            printf("vxdiff: %s has no %s\n", paths[0].c_str(), n.c_str());
            worst = 2;
        }
    printf("vxdiff: %u sessions compared, %d divergent\n", static_cast<unsigned>(la.size()), divergent);
    return worst;
}

// ---- Coverage of a corpus ------------------------------------------------------

// vxdiff coverage [--list] SESSION...: what a corpus exercises, read from the
// session files. Each call is counted for the board it goes to (the last
// `board` line, or the one `use` made current); a call with a NULL handle
// belongs to no board. The corpus must call every export on an open board,
// and have every board type of the family (the simulator's list) on both
// bridges, with every export called on a board of that type and bridge. It
// prints what the corpus lacks and exits 1; exit 2 when a file cannot be read.
// --list prints instead one line per type, bridge and command word the
// sessions use ("- -" for lines before any board), to compare two corpora.
const char *const kExportNames[] = {
#define VXTB_EXPORT_NAME(name, member) #name,
    VXTB_MODULE_EXPORTS(VXTB_EXPORT_NAME)
#undef VXTB_EXPORT_NAME
};

// Matches against kExportNames, which comes from the same macro as the members of ModuleExports,
// so coverage asks for the very exports that Bind loads.
bool IsExport(const std::string &word) {
    for (const char *name : kExportNames)
        if (word == name) return true;
    return false;
}

int Coverage(int argc, char **argv) {
    bool list = false;
    std::vector<std::string> sessions;
    for (int i = 0; i < argc; ++i) {
        if (strcmp(argv[i], "--list") == 0)
            list = true;
        else
            sessions.push_back(argv[i]);
    }
    if (sessions.empty()) {
        fprintf(stderr, "usage: vxdiff coverage [--list] SESSION...\n");
        return 1;
    }
    std::map<std::string, std::vector<std::string>> calls;  // "TYPE BRIDGE" -> exports called on such a board
    std::vector<std::string> words;                         // "TYPE BRIDGE WORD", for --list
    std::vector<std::string> seen;                          // "TYPE BRIDGE" of every board line
    for (const std::string &path : sessions) {
        std::vector<std::string> lines;
        if (!ReadLines(path, lines)) {
            fprintf(stderr, "vxdiff coverage: cannot read %s\n", path.c_str());
            return 2;
        }
        std::vector<std::string> boards;  // "TYPE BRIDGE" of each board line, in order
        // Starts again with each file, as a session begins without boards; -1 means that no board
        // line has been seen yet.
        int current = -1;
        for (const std::string &line : lines) {
            const std::vector<std::string> w = Split(line);
            if (w.empty()) continue;
            int64_t n = 0;
            if (w[0] == "board" && w.size() >= 3 && ParseNumber(w[1], n)) {
                // The type is written back from the parsed number, so board 0x1069 and board 4201
                // count as the same type.
                boards.push_back(std::to_string(n) + " " + w[2]);
                seen.push_back(boards.back());
                current = static_cast<int>(boards.size()) - 1;
            } else if (w[0] == "use" && w.size() == 2 && ParseNumber(w[1], n) && n >= 0 &&
                       n < static_cast<int64_t>(boards.size())) {
                // A use of a board that does not exist leaves the current one as it was; run would
                // stop the session there.
                current = static_cast<int>(n);
            }
            const std::string board = current < 0 ? "- -" : boards[static_cast<size_t>(current)];
            std::string word = w[0];
            if ((w[0] == "poll" || w[0] == "null") && w.size() > 1) word += " " + w[1];
            words.push_back(board + " " + word);
            // A null line keeps the word null here, which is no export, so it is not counted; a
            // poll counts as the call it repeats.
            const std::string call = w[0] == "poll" && w.size() > 1 ? w[1] : w[0];
            if (current >= 0 && IsExport(call)) calls[board].push_back(call);
        }
    }
    if (list) {
        std::sort(words.begin(), words.end());
        words.erase(std::unique(words.begin(), words.end()), words.end());
        for (const std::string &w : words) printf("%s\n", w.c_str());
        return fflush(stdout) == 0 && ferror(stdout) == 0 ? 0 : 2;
    }
    // Gives false as well for a board without an entry in calls; find is used so that asking does
    // not add one.
    auto called = [&](const std::string &board, const char *name) {
        const auto it = calls.find(board);
        return it != calls.end() && std::find(it->second.begin(), it->second.end(), name) != it->second.end();
    };
    std::vector<std::string> missing;
    for (const char *name : kExportNames) {
        bool anywhere = false;
        for (const auto &b : calls) anywhere = anywhere || called(b.first, name);
        if (!anywhere) missing.push_back(Format("a call of %s", name));
    }
    int types = 0;
    for (int i = 0; vxsim_board_type(i) != nullptr; ++i, ++types) {
        const int code = static_cast<int>(vxsim_board_type(i)->code);
        for (const char *bridge : {"plain", "probed"}) {
            const std::string board = Format("%d %s", code, bridge);
            if (std::find(seen.begin(), seen.end(), board) == seen.end()) {
                missing.push_back(Format("a %d board on the %s bridge", code, bridge));
                continue;
            }
            std::string lacking;
            for (const char *name : kExportNames)
                if (!called(board, name)) lacking += std::string(lacking.empty() ? "" : ", ") + name;
            if (!lacking.empty())
                missing.push_back(Format("a call of %s on a %d board on the %s bridge", lacking.c_str(), code, bridge));
        }
    }
    // With an empty list the loop above checks nothing and could let the corpus pass; this makes
    // that case a failure.
    if (types == 0) missing.push_back("a board type: the simulator lists none");
    if (!missing.empty()) {
        std::string text;
        for (const std::string &m : missing) text += (text.empty() ? "" : "; ") + m;
        fprintf(stderr, "vxdiff coverage: the corpus lacks %s\n", text.c_str());
        return 1;
    }
    printf(
        "vxdiff coverage: %u sessions; every export called, and each of the %d board types on both bridges "
        "with every export\n",
        static_cast<unsigned>(sessions.size()), types);
    return fflush(stdout) == 0 && ferror(stdout) == 0 ? 0 : 2;
}

}  // namespace

int main(int argc, char **argv) {
    // Line buffering lets finished lines of a report appear even when the output is a pipe or a
    // file and the process dies later.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc >= 2 &&
        (strcmp(argv[1], "run") == 0 || strcmp(argv[1], "compare") == 0 || strcmp(argv[1], "replay") == 0)) {
        // replay is picked out first, since run begins with the same letter; after that the first
        // letter tells run from compare. The argument count and pointer are moved past the program
        // and the command word.
        const int status = strcmp(argv[1], "replay") == 0 ? Replay(argc - 2, argv + 2)
                           : argv[1][0] == 'r'            ? Run(argc - 2, argv + 2)
                                                          : Compare(argc - 2, argv + 2);
        // A report that did not reach standard output is no report.
        errno = 0;
        // Output may still be buffered here, so a full disk or a closed pipe can show up now and
        // turns a good status into 2.
        if (fflush(stdout) == 0 && ferror(stdout) == 0) return status;
        fprintf(stderr, "vxdiff: cannot write standard output: %s\n", strerror(errno != 0 ? errno : EIO));
        return 2;
    }
    if (argc >= 2 && strcmp(argv[1], "coverage") == 0) return Coverage(argc - 2, argv + 2);
    if (argc == 2 && strcmp(argv[1], "types") == 0) {
        // The family the corpus must cover: the simulator's board types.
        for (int i = 0; vxsim_board_type(i) != nullptr; ++i)
            printf("%d\n", static_cast<int>(vxsim_board_type(i)->code));
        return fflush(stdout) == 0 && ferror(stdout) == 0 ? 0 : 2;
    }
    fprintf(stderr,
            "usage: vxdiff run [--real-time] [--wire] [--fill BYTE] --module PATH --out DIR SESSION...\n"
            "       vxdiff compare [--timing] [--context N] LOG_A LOG_B | DIR_A DIR_B\n"
            "       vxdiff types\n"
            "       vxdiff coverage [--list] SESSION...\n"

            "       vxdiff replay [--board T] [--bridge plain|probed] [--revision N] [--source S] RECORDING\n");
    return argc >= 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0) ? 0 : 1;
}
