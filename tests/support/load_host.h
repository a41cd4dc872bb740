// An in-memory host for fltInfo and fltLoad: a FileInfo, a HostBitmap and a
// LoadRequest with a chosen read-buffer size, and a row callback that records
// each row it is handed and can fail at a chosen row.
//
//   zvtest::LoadHost host(readBufferSize);
//   int32_t status = host.infoAndLoad(path);   // fltInfo, then fltLoad
//   host.rows(), host.pixels(), host.palette()
//
// The callback finds its host through the bitmap pointer it is handed:
// userData is 32-bit and cannot carry a pointer on 64-bit builds. Hosts may
// live on several threads at once.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <zvfeps/host_records.h>

namespace zvtest {

struct LoadedRow {
    // The row's bytes: (width × bitsPerPixel + 7) / 8 of them, by the FileInfo
    // the callback was handed. Empty when recording is off.
    std::vector<uint8_t> bytes;
    uint32_t flags = 0;
    int32_t index = 0;
    int32_t count = 0;
    uint32_t userData = 0;
    const FileInfo* fileInfo = nullptr;
    const HostBitmap* bitmap = nullptr;
    const uint8_t* buffer = nullptr;  // the row pointer as handed over
};

class LoadHost {
public:
    static constexpr uint32_t kDefaultReadBufferSize = 64 * 1024;
    // The request's userData, distinct so a test can tell it from other values.
    static constexpr uint32_t kUserData = 0x5EED0DA7u;
    // What the callback returns when it is handed a bitmap of no known host.
    static constexpr int32_t kUnknownHost = -1000;

    explicit LoadHost(uint32_t readBufferSize = kDefaultReadBufferSize);
    // Frees the bitmap's storage and every palette a load made.
    ~LoadHost();
    LoadHost(const LoadHost&) = delete;
    LoadHost& operator=(const LoadHost&) = delete;

    // Opens path through the kernel, runs fltInfo into fileInfo() and closes
    // the handle again. -10 when the file cannot be opened.
    int32_t info(const std::string& path);
    // Calls fltLoad with request(), pointed at path; fileInfo() goes in as it
    // stands, so a test may set any of its fields first.
    int32_t load(const std::string& path);
    // info, then load when info gave 1: the first status other than 1.
    int32_t infoAndLoad(const std::string& path);

    // The records handed to the module; tests may change any field before.
    LoadRequest& request() { return request_; }
    HostBitmap& bitmap() { return bitmap_; }
    FileInfo& fileInfo() { return fileInfo_; }

    // The callback returns value, not 1, when handed this row index.
    void failRow(int32_t rowIndex, int32_t value);
    // Off: rows are counted but their bytes not copied (for huge rasters).
    void setRecordBytes(bool record) { recordBytes_ = record; }
    // Runs inside the callback, after the row is recorded.
    void setObserver(std::function<void(const LoadedRow&)> observer) {
        observer_ = std::move(observer);
    }

    const std::vector<LoadedRow>& rows() const { return rows_; }
    // Every recorded row's bytes, in the order they were handed over.
    std::vector<uint8_t> pixels() const;
    // The entries (blue, green, red, 0) of the bitmap's palette; empty when
    // it holds no palette the kernel knows.
    std::vector<uint8_t> palette() const;

private:
    friend struct LoadHostCallbacks;

    FileInfo fileInfo_{};
    HostBitmap bitmap_{};
    LoadRequest request_{};
    std::string fileName_;
    std::vector<LoadedRow> rows_;
    std::vector<uint32_t> palettesMade_;
    int32_t failingRow_ = -1;
    int32_t failingValue_ = 0;
    bool recordBytes_ = true;
    std::function<void(const LoadedRow&)> observer_;
};

}  // namespace zvtest
