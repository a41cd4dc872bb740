// A small host for the preview filters' tests: loads a built ZVFTIF.DLL or
// ZVFWMF.DLL at run time (the unit tests link the module's own fltInfo and
// fltLoad, so a filter cannot be linked in), drives it through its exports
// over the real kernel, and collects what it hands back.
#pragma once

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <zvfeps/eps_binary_header.h>
#include <zvfeps/host_records.h>
#include <zvfeps/zvcore.h>

#include "test_files.h"

namespace zvtest::previews {

inline std::string executableDirectory() {
    char path[4096] = {};
#if defined(_WIN32)
    const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    std::string text(path, length);
    return text.substr(0, text.find_last_of("\\/"));
#else
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    std::string text(path, length > 0 ? static_cast<size_t>(length) : 0);
    return text.substr(0, text.find_last_of('/'));
#endif
}

// A filter module loaded from the build's bin directory.
class FilterModule {
public:
    // relativePath: below the bin directory, with forward slashes.
    explicit FilterModule(const std::string& relativePath) {
        std::string path = executableDirectory() + "/" + relativePath;
#if defined(_WIN32)
        for (char& c : path) c = c == '/' ? '\\' : c;
        module_ = LoadLibraryA(path.c_str());
        if (module_ == nullptr) return;
        info_ = reinterpret_cast<FltInfoRoutine>(
            reinterpret_cast<void*>(GetProcAddress(module_, "fltInfo")));
        load_ = reinterpret_cast<FltLoadRoutine>(
            reinterpret_cast<void*>(GetProcAddress(module_, "fltLoad")));
#else
        module_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (module_ == nullptr) return;
        info_ = reinterpret_cast<FltInfoRoutine>(dlsym(module_, "fltInfo"));
        load_ = reinterpret_cast<FltLoadRoutine>(dlsym(module_, "fltLoad"));
#endif
    }
    FilterModule(const FilterModule&) = delete;
    FilterModule& operator=(const FilterModule&) = delete;
    ~FilterModule() {
#if defined(_WIN32)
        if (module_ != nullptr) FreeLibrary(module_);
#else
        if (module_ != nullptr) dlclose(module_);
#endif
    }

    bool loaded() const { return info_ != nullptr && load_ != nullptr; }
    FltInfoRoutine info() const { return info_; }
    FltLoadRoutine load() const { return load_; }

private:
#if defined(_WIN32)
    HMODULE module_ = nullptr;
#else
    void* module_ = nullptr;
#endif
    FltInfoRoutine info_ = nullptr;
    FltLoadRoutine load_ = nullptr;
};

// A test of one filter file: loaded as the module loads it, and every kernel
// handle the test opened closed again when it ends.
class FilterTest : public testing::Test {
protected:
    explicit FilterTest(const char* fileName) : filter_(fileName) {}
    void SetUp() override {
        ASSERT_TRUE(filter_.loaded());
        handlesBefore_ = coreOpenHandleCount();
    }
    void TearDown() override { EXPECT_EQ(coreOpenHandleCount(), handlesBefore_); }

    FilterModule filter_;
    int32_t handlesBefore_ = 0;
};

// Pixels as red, green, blue bytes, top row first.
struct RgbImage {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> rgb;
};

// Reads a binary PPM (P6, maxval 255) such as the fixtures' expected pixels.
inline RgbImage readPpm(const std::string& path) {
    const std::string bytes = readBytes(path);
    size_t at = 0;
    auto skipSpace = [&] {
        while (at < bytes.size()) {
            if (bytes[at] == '#') {
                while (at < bytes.size() && bytes[at] != '\n') ++at;
            } else if (bytes[at] == ' ' || bytes[at] == '\n' || bytes[at] == '\r' ||
                       bytes[at] == '\t') {
                ++at;
            } else {
                break;
            }
        }
    };
    auto number = [&] {
        skipSpace();
        int32_t value = 0;
        while (at < bytes.size() && bytes[at] >= '0' && bytes[at] <= '9') {
            value = value * 10 + (bytes[at++] - '0');
        }
        return value;
    };
    RgbImage image;
    if (bytes.compare(0, 2, "P6") != 0) return image;
    at = 2;
    image.width = number();
    image.height = number();
    const int32_t maxval = number();
    ++at;  // the single whitespace byte before the samples
    const size_t size = static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 3;
    if (maxval != 255 || bytes.size() - at < size) return {};
    image.rgb.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                     bytes.begin() + static_cast<std::ptrdiff_t>(at + size));
    return image;
}

// A little-endian 32-bit field, as the binary header and little-endian TIFF
// files hold them.
inline uint32_t littleEndian32(const std::string& bytes, size_t at) {
    return epsHeaderField(reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(at));
}

// The preview section a binary-header EPS names: TIFF when present, else WMF.
struct PreviewSection {
    uint32_t offset = 0;
    uint32_t length = 0;
};

inline PreviewSection previewSection(const std::string& epsPath) {
    const std::string bytes = readBytes(epsPath);
    if (bytes.size() < EPS_BINARY_HEADER_SIZE) return {};
    if (littleEndian32(bytes, EPS_HEADER_TIFF_OFFSET) != 0) {
        return {littleEndian32(bytes, EPS_HEADER_TIFF_OFFSET),
                littleEndian32(bytes, EPS_HEADER_TIFF_LENGTH)};
    }
    return {littleEndian32(bytes, EPS_HEADER_WMF_OFFSET),
            littleEndian32(bytes, EPS_HEADER_WMF_LENGTH)};
}

// Writes the EPS file's preview section to a scratch file of its own, as
// epstool --extract-preview does.
inline std::string extractPreview(const std::string& epsPath) {
    const std::string bytes = readBytes(epsPath);
    const PreviewSection section = previewSection(epsPath);
    std::string path = scratchPath("preview");
    writeBytes(path, bytes.substr(section.offset, section.length));
    return path;
}

// What one load handed to the host.
struct Loaded {
    int32_t status = 0;
    HostBitmap bitmap{};
    std::vector<std::vector<uint8_t>> rows;
    std::vector<uint32_t> flags;
    std::vector<int32_t> indexes;
    std::vector<int32_t> rowCounts;
    std::vector<uint8_t> palette;  // blue, green, red, 0 per entry
    int32_t paletteCount = 0;
    int32_t stopAfterRow = -1;  // the callback answers 0 after this row
    size_t packedRowBytes = 0;  // bytes compared when the host did not allocate
};

inline thread_local Loaded* currentLoad = nullptr;

inline int32_t ZVAPI collectRow(FileInfo*, HostBitmap* bitmap, uint8_t* row, uint32_t flags,
                                int32_t rowIndex, int32_t rowCount, uint32_t) {
    Loaded& load = *currentLoad;
    // Copying the host's whole padded stride shows that the filter's row
    // buffer covers it.
    const size_t bytes =
        bitmap->allocStatus == 1 ? static_cast<size_t>(bitmap->stride) : load.packedRowBytes;
    load.rows.emplace_back(row, row + bytes);
    load.flags.push_back(flags);
    load.indexes.push_back(rowIndex);
    load.rowCounts.push_back(rowCount);
    return rowIndex == load.stopAfterRow ? 0 : 1;
}

// fltInfo on a handle of the file, as the host calls it.
inline int32_t describeFile(const FilterModule& filter, const std::string& path, FileInfo& info) {
    const int32_t handle = coreOpenFile(path.c_str(), CORE_OPEN_READ, CORE_MODE_READ);
    if (handle < 0) return -100;
    InfoRequest request{};
    request.handle = handle;
    request.fileInfo = &info;
    const int32_t status = filter.info()(&request);
    coreCloseFile(handle);
    return status;
}

inline void releaseBitmap(HostBitmap& bitmap) {
    if (bitmap.palette != 0) coreFreePalette(bitmap.palette);
    coreFreeBitmap(&bitmap);
}

// fltLoad by name, rows collected. The bitmap's storage and palette are
// released before returning; what the filter wrote in it stays readable.
inline Loaded loadFile(const FilterModule& filter, const std::string& path, FileInfo& info,
                       int32_t stopAfterRow = -1, uint32_t bitmapFlags = 0) {
    Loaded load;
    load.stopAfterRow = stopAfterRow;
    load.bitmap.flags = bitmapFlags;
    load.packedRowBytes =
        (static_cast<size_t>(info.width) * static_cast<size_t>(info.bitsPerPixel) + 7) / 8;
    LoadRequest request{};
    request.fileName = path.c_str();
    request.bitmap = &load.bitmap;
    request.rowCallback = collectRow;
    request.fileInfo = &info;
    currentLoad = &load;
    load.status = filter.load()(&request);
    currentLoad = nullptr;
    if (load.bitmap.palette != 0) {
        load.palette.resize(std::size_t{256} * 4);
        load.paletteCount = corePaletteEntries(load.bitmap.palette, load.palette.data(), 256);
    }
    releaseBitmap(load.bitmap);
    return load;
}

// The rows as red, green, blue, through the palette for 1, 4 and 8 bits.
inline RgbImage toRgb(const Loaded& load, int32_t width, int32_t bitsPerPixel) {
    RgbImage image;
    image.width = width;
    image.height = static_cast<int32_t>(load.rows.size());
    for (const std::vector<uint8_t>& row : load.rows) {
        for (int32_t x = 0; x < width; ++x) {
            if (bitsPerPixel == 24) {
                image.rgb.insert(image.rgb.end(), row.begin() + std::ptrdiff_t{x} * 3,
                                 row.begin() + std::ptrdiff_t{x} * 3 + 3);
                continue;
            }
            const int32_t bit = x * bitsPerPixel;
            const int32_t index =
                (row[static_cast<size_t>(bit / 8)] >> (8 - bitsPerPixel - bit % 8)) &
                ((1 << bitsPerPixel) - 1);
            const uint8_t* entry = load.palette.data() + std::ptrdiff_t{index} * 4;
            image.rgb.push_back(entry[2]);
            image.rgb.push_back(entry[1]);
            image.rgb.push_back(entry[0]);
        }
    }
    return image;
}

// Checks that a load handed over every row once, top first, with the
// flags of the host's loaders.
inline void expectRowSequence(const Loaded& load, int32_t height) {
    ASSERT_EQ(load.rows.size(), static_cast<size_t>(height));
    for (int32_t i = 0; i < height; ++i) {
        uint32_t flags = 3;
        if (i == 0) flags |= 4;
        if (i == height - 1) flags |= 8;
        EXPECT_EQ(load.indexes[static_cast<size_t>(i)], i);
        EXPECT_EQ(load.flags[static_cast<size_t>(i)], flags) << "row " << i;
        EXPECT_EQ(load.rowCounts[static_cast<size_t>(i)], 1);
    }
}

// Shows a filter one section of a file as a file of its own, the way the
// module redirects the kernel's open, seek and close while a filter reads
// an embedded preview. Reads stay the kernel's own.
class SectionRedirect {
public:
    SectionRedirect(int32_t handle, uint32_t base, uint32_t length) {
        state() = {handle, base, length, nullptr};
        open_ = reinterpret_cast<CoreRoutine>(&redirectedOpen);
        seek_ = reinterpret_cast<CoreRoutine>(&redirectedSeek);
        close_ = reinterpret_cast<CoreRoutine>(&redirectedClose);
        exchange();
        state().kernelSeek = reinterpret_cast<CoreSeekRoutine>(seek_);
    }
    SectionRedirect(const SectionRedirect&) = delete;
    SectionRedirect& operator=(const SectionRedirect&) = delete;
    ~SectionRedirect() { exchange(); }

private:
    struct State {
        int32_t handle;
        uint32_t base;
        uint32_t length;
        CoreSeekRoutine kernelSeek;
    };
    static State& state() {
        static thread_local State current{};
        return current;
    }
    void exchange() {
        coreExchangeIoRoutines(&open_, nullptr, nullptr, &seek_, &close_, nullptr, nullptr, nullptr,
                               nullptr, nullptr);
    }
    static int32_t ZVAPI redirectedOpen(const char*, int32_t, int32_t, uint32_t passThrough) {
        const State& s = state();
        s.kernelSeek(s.handle, static_cast<int32_t>(s.base), CORE_SEEK_SET, passThrough);
        return s.handle;
    }
    static int32_t ZVAPI redirectedSeek(int32_t, int32_t offset, int32_t origin,
                                        uint32_t passThrough) {
        const State& s = state();
        int64_t position = offset;
        int32_t kernelOrigin = origin;
        if (origin == CORE_SEEK_SET) {
            position = int64_t{s.base} + offset;
        } else if (origin == CORE_SEEK_END) {
            position = int64_t{s.base} + s.length + offset;
            kernelOrigin = CORE_SEEK_SET;
        }
        if (position > INT32_MAX) return -1;
        return s.kernelSeek(s.handle, static_cast<int32_t>(position), kernelOrigin, passThrough) -
               static_cast<int32_t>(s.base);
    }
    static int32_t ZVAPI redirectedClose(int32_t, uint32_t) { return 0; }

    CoreRoutine open_;
    CoreRoutine seek_;
    CoreRoutine close_;
};

// What fltInfo and then fltLoad made of one section of a file.
struct RedirectedLoad {
    int32_t described = 0;  // fltInfo's status
    FileInfo info{};
    Loaded load;
};

// fltInfo and then fltLoad on one section of an EPS file, shown to the
// filter through a SectionRedirect as the module shows it a preview;
// loadName is the name fltLoad is given.
inline RedirectedLoad loadThroughRedirect(const FilterModule& filter, const std::string& epsPath,
                                          uint32_t base, uint32_t length,
                                          const std::string& loadName) {
    RedirectedLoad result;
    const int32_t handle = coreOpenFile(epsPath.c_str(), CORE_OPEN_READ, CORE_MODE_READ);
    if (handle < 0) {
        ADD_FAILURE() << "cannot open " << epsPath;
        result.described = result.load.status = -100;
        return result;
    }
    {
        const SectionRedirect redirect(handle, base, length);
        InfoRequest request{};
        request.handle = handle;
        request.fileInfo = &result.info;
        result.described = filter.info()(&request);
        result.load = loadFile(filter, loadName, result.info);
    }
    coreCloseFile(handle);
    return result;
}

}  // namespace zvtest::previews
