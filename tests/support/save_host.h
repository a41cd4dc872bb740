// An in-memory host for fltSave: a source bitmap with given rows, and start,
// row and end callbacks that hand those rows out on demand and record every
// call with its arguments.
//
//   zvtest::SaveHost host(width, height, rows);   // rows: height rows of width bytes
//   int32_t status = host.save(path);
//   host.calls(), host.fetchedRows()
//
// The callbacks find their host through the source bitmap pointer, which
// every callback gets first: hostValue1, hostValue2 and the save context are
// 32-bit and cannot carry a pointer on 64-bit builds. Hosts may live on
// several threads at once.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <zvfeps/host_records.h>

namespace zvtest {

struct SaveCall {
    enum class Kind { Start, Row, End };
    Kind kind = Kind::Start;

    // Every callback.
    const HostBitmap* bitmap = nullptr;
    int32_t openHandles = 0;  // coreOpenHandleCount() when the call was made

    // Start and end: the addresses handed over.
    const void* eightBitAddress = nullptr;
    const void* flagsAddress = nullptr;
    const void* rowBufferAddress = nullptr;
    const void* contextAddress = nullptr;

    // Start: the depth and the constant 1. Start and end: *flags on entry.
    int32_t bitsPerPixel = 0;
    int32_t one = 0;

    // Row: the values handed over.
    const HostBitmap* eightBit = nullptr;
    const uint8_t* rowBuffer = nullptr;
    int32_t rowIndex = 0;
    int32_t rowCount = 0;

    // Start and row. For the end callback flags is *flags on entry too.
    uint32_t flags = 0;
    uint32_t hostValue1 = 0;
    uint32_t hostValue2 = 0;
    uint32_t context = 0;  // row: the value; start and end: unused
};

class SaveHost {
public:
    // hostValue1, hostValue2 and the context the start callback sets are
    // distinct per host, so a test can tell them apart from other values.
    static constexpr uint32_t kHostValue1 = 0x11A11A11u;
    static constexpr uint32_t kHostValue2 = 0x22B22B22u;
    static constexpr uint32_t kContext = 0xC0C0C0C0u;
    // What a callback returns when it is handed a bitmap of no known host.
    static constexpr int32_t kUnknownHost = -1000;
    // What the row callback returns for an index outside the source rows.
    static constexpr int32_t kBadRowIndex = -1001;

    // rows holds height rows of width bytes, top row first; shorter data is
    // padded with zero bytes.
    SaveHost(int32_t width, int32_t height, std::vector<uint8_t> rows);
    ~SaveHost();
    SaveHost(const SaveHost&) = delete;
    SaveHost& operator=(const SaveHost&) = delete;

    // Calls fltSave with request(), whose fileName is pointed at path.
    int32_t save(const std::string& path);

    // The request that save() passes; tests may change any field before.
    SaveRequest& request() { return request_; }
    HostBitmap& source() { return source_; }
    // The 8-bit form the start callback hands out; same size as the source
    // unless a test changes it.
    HostBitmap& eightBit() { return eightBit_; }

    void setRowOrder(int32_t rowOrder) { source_.rowOrder = rowOrder; }
    // The start callback's result (1 by default). It sets all three values
    // even when it fails.
    void setStartResult(int32_t result) { startResult_ = result; }
    // The row callback returns value, not 1, when asked for this source row.
    void failRow(int32_t rowIndex, int32_t value);
    // Runs inside every callback, after its call is recorded.
    void setObserver(std::function<void(const SaveCall&)> observer) {
        observer_ = std::move(observer);
    }

    const std::vector<SaveCall>& calls() const { return calls_; }
    // The row indexes asked for, in order.
    std::vector<int32_t> fetchedRows() const;
    int countOf(SaveCall::Kind kind) const;
    const std::vector<uint8_t>& rows() const { return rows_; }

private:
    friend struct SaveHostCallbacks;

    void record(const SaveCall& call);

    HostBitmap source_{};
    HostBitmap eightBit_{};
    SaveRequest request_{};
    std::string fileName_;
    std::vector<uint8_t> rows_;
    std::vector<uint8_t> rowBuffer_;
    int32_t startResult_ = 1;
    int32_t failingRow_ = -1;
    int32_t failingValue_ = 0;
    std::vector<SaveCall> calls_;
    std::function<void(const SaveCall&)> observer_;
};

}  // namespace zvtest
