/*
 * Runs fltInfo and fltLoad on records held in memory and keeps what the load hands back. The
 * constructor points the request at the host's own bitmap, FileInfo and row callback, then
 * registers the host so the callback can find it. Both calls share that FileInfo, which carries
 * the first one's result into the second. Rows add up over successive loads, since nothing here
 * empties the list.
 */
#include "load_host.h"

#include <algorithm>

#include <zvfeps/zvcore.h>

#include "host_registry.h"

namespace zvtest {

namespace {

HostRegistry<LoadHost> registry;

// Rounds up to whole bytes: 5 pixels at 1 bit give (5 + 7) / 8 = 1, and 3 pixels at 24 bits give
// 79 / 8 = 9. A missing record or a size of 0 or less gives 0, so nothing is copied.
std::size_t rowLength(const FileInfo* fileInfo) {
    if (fileInfo == nullptr || fileInfo->width <= 0 || fileInfo->bitsPerPixel <= 0) return 0;
    return (static_cast<std::size_t>(fileInfo->width) * fileInfo->bitsPerPixel + 7) / 8;
}

}  // namespace

struct LoadHostCallbacks {
    static LoadHost* find(const HostBitmap* bitmap) {
        return registry.find(bitmap, [](const LoadHost& host) { return &host.bitmap_; });
    }

    static int32_t ZVAPI row(FileInfo* fileInfo, HostBitmap* bitmap, uint8_t* bytes, uint32_t flags,
                             int32_t rowIndex, int32_t rowCount, uint32_t userData) {
        LoadHost* host = find(bitmap);
        if (host == nullptr) return LoadHost::kUnknownHost;
        LoadedRow row;
        if (host->recordBytes_ && bytes != nullptr) {
            row.bytes.assign(bytes, bytes + rowLength(fileInfo));
        }
        row.flags = flags;
        row.index = rowIndex;
        row.count = rowCount;
        row.userData = userData;
        row.fileInfo = fileInfo;
        row.bitmap = bitmap;
        row.buffer = bytes;
        host->rows_.push_back(std::move(row));
        // The row is stored before the failure test below, so a row chosen by failRow is recorded
        // and observed too.
        if (host->observer_) host->observer_(host->rows_.back());
        if (rowIndex == host->failingRow_) return host->failingValue_;
        return ZvStatusOk;
    }
};

LoadHost::LoadHost(uint32_t readBufferSize) {
    request_.bitmap = &bitmap_;
    request_.rowCallback = &LoadHostCallbacks::row;
    request_.userData = kUserData;
    request_.readBufferSize = readBufferSize;
    request_.fileInfo = &fileInfo_;
    registry.add(this);
}

LoadHost::~LoadHost() {
    registry.remove(this);
    coreFreeBitmap(&bitmap_);
    for (const uint32_t palette : palettesMade_) coreFreePalette(palette);
}

int32_t LoadHost::info(const std::string& path) {
    const int32_t handle = coreOpenFile(path.c_str(), CORE_OPEN_READ, CORE_MODE_READ);
    if (handle < 0) return ZvStatusNotOpened;
    InfoRequest request{};
    request.handle = handle;
    request.fileInfo = &fileInfo_;
    const int32_t status = fltInfo(&request);
    coreCloseFile(handle);
    return status;
}

int32_t LoadHost::load(const std::string& path) {
    fileName_ = path;
    request_.fileName = fileName_.c_str();
    const uint32_t paletteBefore = bitmap_.palette;
    const int32_t status = fltLoad(&request_);
    // Only a palette that changed during the load is noted for the destructor to free, not one a
    // test set beforehand. The status plays no part, so a failed load's palette is freed as well.
    if (bitmap_.palette != paletteBefore && bitmap_.palette != 0) {
        palettesMade_.push_back(bitmap_.palette);
    }
    return status;
}

int32_t LoadHost::infoAndLoad(const std::string& path) {
    const int32_t status = info(path);
    return status == ZvStatusOk ? load(path) : status;
}

void LoadHost::failRow(int32_t rowIndex, int32_t value) {
    failingRow_ = rowIndex;
    failingValue_ = value;
}

std::vector<uint8_t> LoadHost::pixels() const {
    std::vector<uint8_t> all;
    for (const LoadedRow& row : rows_) all.insert(all.end(), row.bytes.begin(), row.bytes.end());
    return all;
}

std::vector<uint8_t> LoadHost::palette() const {
    // The call with a null buffer asks for the count alone; 256 entries then need 1024 bytes.
    const int32_t count = corePaletteEntries(bitmap_.palette, nullptr, 0);
    if (count <= 0) return {};
    std::vector<uint8_t> entries(static_cast<std::size_t>(count) * 4);
    corePaletteEntries(bitmap_.palette, entries.data(), count);
    return entries;
}

}  // namespace zvtest
