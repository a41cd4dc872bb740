// A host that tells, for each file it is given, what the module answers
// through its real exports: what fltInfo found, the load's status, the rows
// handed over, and a SHA-256 digest of every row's index, flags and bytes in
// the order they came. The same line from two builds means the same answer,
// byte for byte; tests/win32/compare_builds.py compares them.
//
//   load_digest FILE...
//
// One line per file, the file's name first. Rows are digested whether or not
// the kernel could hold the bitmap: whether it did is part of the line, so
// that a difference it alone explains can be told from any other.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include <zvfeps/host_rows.h>
#include <zvfeps/zvcore.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

namespace {

// Hashes a message fed in pieces: add() collects bytes in block_, compress() folds each full
// 64-byte block into state_, and hex() pads the message and reads the result out. hex() runs its
// padding through add() and so changes the state; it must be called once, last, and a new message
// needs a new object.
class Sha256 {
public:
    void add(const uint8_t* data, std::size_t size) {
        for (std::size_t i = 0; i < size; ++i) {
            // filled_ is below 64 between calls, so a piece may start or end anywhere in a block.
            block_[filled_++] = data[i];
            if (filled_ == block_.size()) {
                compress();
                filled_ = 0;
            }
        }
        bits_ += static_cast<uint64_t>(size) * 8;
    }

    // Feeds the word low byte first whatever the machine's byte order, so digests from different
    // platforms compare: 0x01020304 goes in as 04 03 02 01.
    void addWord(uint32_t word) {
        const uint8_t bytes[4] = {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8),
                                  static_cast<uint8_t>(word >> 16),
                                  static_cast<uint8_t>(word >> 24)};
        add(bytes, sizeof bytes);
    }

    std::string hex() {
        // Taken before the padding, because add() counts the padding bytes into bits_ as well.
        const uint64_t bits = bits_;
        const uint8_t one = 0x80;
        const uint8_t zero = 0;
        // A 0x80 byte, then zeros until 8 bytes of a block remain for the length. With 60 bytes
        // waiting, the marker makes 61, three zeros complete that block, and 56 more open the
        // next; an empty message takes 55 zeros.
        add(&one, 1);
        while (filled_ != 56) add(&zero, 1);
        // The length goes in high byte first. Its eighth byte fills the block, so the last
        // compress() has run before state_ is read below.
        for (int shift = 56; shift >= 0; shift -= 8) {
            const auto byte = static_cast<uint8_t>(bits >> shift);
            add(&byte, 1);
        }
        std::string text;
        char digits[9];
        for (const uint32_t word : state_) {
            std::snprintf(digits, sizeof digits, "%08x", static_cast<unsigned>(word));
            text += digits;
        }
        return text;
    }

private:
    // n must lie between 1 and 31, as a shift by 32 is undefined; the callers use 2 to 25.
    static uint32_t rotate(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

    void compress() {
        static constexpr std::array<uint32_t, 64> k = {
            0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
            0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
            0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
            0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
            0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
            0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
            0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
            0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
            0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
            0xc67178f2};
        std::array<uint32_t, 64> w{};
        for (std::size_t i = 0; i < 16; ++i) {
            // Words are read high byte first. The casts come before the shifts because a plain
            // byte would be promoted to int, and one of 0x80 or more shifted by 24 would reach the
            // sign bit.
            w[i] = static_cast<uint32_t>(block_[4 * i]) << 24 |
                   static_cast<uint32_t>(block_[4 * i + 1]) << 16 |
                   static_cast<uint32_t>(block_[4 * i + 2]) << 8 | block_[4 * i + 3];
        }
        // Each further word mixes four earlier ones: w[16] comes from w[0], w[1], w[9] and w[14].
        // Sums wrap modulo 2^32, which unsigned arithmetic guarantees.
        for (std::size_t i = 16; i < 64; ++i) {
            const uint32_t s0 = rotate(w[i - 15], 7) ^ rotate(w[i - 15], 18) ^ (w[i - 15] >> 3);
            const uint32_t s1 = rotate(w[i - 2], 17) ^ rotate(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        std::array<uint32_t, 8> v = state_;
        for (std::size_t i = 0; i < 64; ++i) {
            const uint32_t s1 = rotate(v[4], 6) ^ rotate(v[4], 11) ^ rotate(v[4], 25);
            const uint32_t choice = (v[4] & v[5]) ^ (~v[4] & v[6]);
            const uint32_t t1 = v[7] + s1 + choice + k[i] + w[i];
            const uint32_t s0 = rotate(v[0], 2) ^ rotate(v[0], 13) ^ rotate(v[0], 22);
            const uint32_t majority = (v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]);
            // The whole right side is computed from the old values before the assignment, so the
            // eight words move down one place without overwriting each other.
            v = {t1 + s0 + majority, v[0], v[1], v[2], v[3] + t1, v[4], v[5], v[6]};
        }
        for (std::size_t i = 0; i < 8; ++i) state_[i] += v[i];
    }

    std::array<uint32_t, 8> state_ = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                      0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    std::array<uint8_t, 64> block_{};
    std::size_t filled_ = 0;
    uint64_t bits_ = 0;
};

// One load at a time: userData is too narrow for a pointer on 64-bit builds.
Sha256 digest;
long rowsTaken = 0;

// Called by the module during load() for each row it hands over; it records into digest and
// rowsTaken and answers ok every time, so it never asks for a load to end early.
int32_t ZVAPI takeRow(FileInfo*, HostBitmap* bitmap, uint8_t* row, uint32_t flags, int32_t index,
                      int32_t, uint32_t) {
    // A width or depth of zero or less counts as no bytes; a negative one cast to unsigned would
    // become a huge length. The row's index and flags are still digested.
    const uint64_t bytes = bitmap->width <= 0 || bitmap->bitsPerPixel <= 0
                               ? 0
                               : zvPackedRowBytes(static_cast<uint64_t>(bitmap->width),
                                                  static_cast<uint64_t>(bitmap->bitsPerPixel));
    digest.addWord(static_cast<uint32_t>(index));
    digest.addWord(flags);
    digest.add(row, static_cast<std::size_t>(bytes));
    ++rowsTaken;
    return ZvStatusOk;
}

// Gives the program's directory with its final separator, so "/opt/bin/load_digest" yields
// "/opt/bin/". On failure it is empty, and the caller is left with the bare module name.
std::string ownDirectory() {
    char path[4096] = {};
#if defined(_WIN32)
    const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    // A path that was cut short is reported with the buffer's full size as its length.
    if (length == 0 || length >= sizeof path) return "";
#else
    // readlink writes no terminator; the byte held back from the zeroed buffer supplies it.
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return "";
#endif
    std::string text(path);
    const std::size_t cut = text.find_last_of("\\/");
    return cut == std::string::npos ? "" : text.substr(0, cut + 1);
}

// Opens the file for info() and closes it again before load(), which is given the name instead of
// the handle. The same fileInfo serves both calls, so load() sees what info() filled in. Every way
// out ends the output line.
void describe(FltInfoRoutine info, FltLoadRoutine load, const char* file) {
    FileInfo fileInfo{};
    std::printf("%s: ", file);
    const int32_t handle = coreOpenFile(file, CORE_OPEN_READ, CORE_MODE_READ);
    if (handle < 0) {
        std::printf("not opened\n");
        return;
    }
    InfoRequest infoRequest{};
    infoRequest.handle = handle;
    infoRequest.fileInfo = &fileInfo;
    const int32_t identified = info(&infoRequest);
    coreCloseFile(handle);
    // The precision stops printing at the end of the compression field, even if the text fills it
    // without a terminator.
    std::printf("info %d format %d %d x %d x %d, %u bytes, %.*s", static_cast<int>(identified),
                static_cast<int>(fileInfo.format), static_cast<int>(fileInfo.width),
                static_cast<int>(fileInfo.height), static_cast<int>(fileInfo.bitsPerPixel),
                static_cast<unsigned>(fileInfo.imageSize),
                static_cast<int>(sizeof fileInfo.compression), fileInfo.compression);
    if (identified != ZvStatusOk) {
        std::printf("\n");
        return;
    }

    HostBitmap bitmap{};
    LoadRequest loadRequest{};
    loadRequest.fileName = file;
    loadRequest.bitmap = &bitmap;
    loadRequest.rowCallback = takeRow;
    loadRequest.readBufferSize = 65536;
    loadRequest.fileInfo = &fileInfo;
    // Reset for each file, since the previous hex() left its padding in the state.
    digest = Sha256();
    rowsTaken = 0;
    const int32_t status = load(&loadRequest);
    const int32_t held = bitmap.allocStatus;
    const int32_t paletteCount = bitmap.paletteCount;
    std::printf("; load %d, bitmap %s, %d palette entries, %ld rows, sha256 %s\n",
                static_cast<int>(status), held == 1 ? "held" : "not held",
                static_cast<int>(paletteCount), rowsTaken, digest.hex().c_str());
    // Runs whatever status the load gave, so nothing is carried over to the next file; a palette
    // of 0 means there is none to free.
    if (bitmap.palette != 0) coreFreePalette(bitmap.palette);
    coreFreeBitmap(&bitmap);
}

}  // namespace

// Exits with 2 when no file is named and 1 when the module or either export cannot be had. A file
// that fails to open or load still gives 0, as its line tells the failure.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: load_digest FILE...\n");
        return 2;
    }
    const std::string modulePath = ownDirectory() + "ZVFEPS.DLL";
#if defined(_WIN32)
    HMODULE module = LoadLibraryA(modulePath.c_str());
    if (module == nullptr) return 1;
    const auto info = reinterpret_cast<FltInfoRoutine>(
        reinterpret_cast<void (*)()>(GetProcAddress(module, "fltInfo")));
    const auto load = reinterpret_cast<FltLoadRoutine>(
        reinterpret_cast<void (*)()>(GetProcAddress(module, "fltLoad")));
#else
    void* module = dlopen(modulePath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) return 1;
    const auto info = reinterpret_cast<FltInfoRoutine>(dlsym(module, "fltInfo"));
    const auto load = reinterpret_cast<FltLoadRoutine>(dlsym(module, "fltLoad"));
#endif
    if (info == nullptr || load == nullptr) return 1;
    for (int i = 1; i < argc; ++i) {
        describe(info, load, argv[i]);
        // Flushed after each file, so finished lines are kept if the module crashes on a later
        // one.
        std::fflush(stdout);
    }
#if defined(_WIN32)
    FreeLibrary(module);
#else
    dlclose(module);
#endif
    return 0;
}
