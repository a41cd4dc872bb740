/*
 * Feeds fltSave from rows held in memory. The start callback hands out the 8-bit bitmap, a row
 * buffer and a context value; the row callback then refills that same buffer for each row asked
 * for, and the end callback clears the three values. Once its host is found, a callback records
 * its call before doing anything else, so calls answered with a failure are listed too. The list
 * grows over successive saves.
 */
#include "save_host.h"

#include <algorithm>
#include <cstring>

#include <zvfeps/zvcore.h>

#include "host_registry.h"

namespace zvtest {

namespace {

HostRegistry<SaveHost> registry;

}  // namespace

struct SaveHostCallbacks {
    static SaveHost* find(const HostBitmap* bitmap) {
        return registry.find(bitmap, [](const SaveHost& host) { return &host.source_; });
    }

    static int32_t ZVAPI start(HostBitmap* bitmap, HostBitmap** eightBit, int32_t bitsPerPixel,
                               uint32_t* flags, uint8_t** rowBuffer, int32_t one,
                               uint32_t hostValue1, uint32_t hostValue2, uint32_t* context) {
        SaveHost* host = find(bitmap);
        if (host == nullptr) return SaveHost::kUnknownHost;
        SaveCall call;
        call.kind = SaveCall::Kind::Start;
        call.bitmap = bitmap;
        call.eightBitAddress = eightBit;
        call.flagsAddress = flags;
        call.rowBufferAddress = rowBuffer;
        call.contextAddress = context;
        call.bitsPerPixel = bitsPerPixel;
        call.one = one;
        call.flags = *flags;
        call.hostValue1 = hostValue1;
        call.hostValue2 = hostValue2;
        host->record(call);

        // The buffer takes the 8-bit form's width as it stands now, so a test must change that
        // width before saving. At least one byte is allocated, because an empty vector may give a
        // null data pointer.
        const std::size_t width = host->eightBit_.width > 0 ? host->eightBit_.width : 0;
        host->rowBuffer_.assign(std::max<std::size_t>(width, 1), 0);
        *eightBit = &host->eightBit_;
        *rowBuffer = host->rowBuffer_.data();
        *context = SaveHost::kContext;
        return host->startResult_;
    }

    static int32_t ZVAPI row(HostBitmap* bitmap, HostBitmap* eightBit, uint8_t* rowBuffer,
                             int32_t rowIndex, int32_t rowCount, uint32_t flags,
                             uint32_t hostValue1, uint32_t hostValue2, uint32_t context) {
        SaveHost* host = find(bitmap);
        if (host == nullptr) return SaveHost::kUnknownHost;
        SaveCall call;
        call.kind = SaveCall::Kind::Row;
        call.bitmap = bitmap;
        call.eightBit = eightBit;
        call.rowBuffer = rowBuffer;
        call.rowIndex = rowIndex;
        call.rowCount = rowCount;
        call.flags = flags;
        call.hostValue1 = hostValue1;
        call.hostValue2 = hostValue2;
        call.context = context;
        host->record(call);

        // This test comes before the range check, so failRow also works for an index outside the
        // source: with 3 rows, failRow(5, -7) makes row 5 answer -7, not kBadRowIndex.
        if (rowIndex == host->failingRow_) return host->failingValue_;
        if (rowIndex < 0 || rowIndex >= host->source_.height) return SaveHost::kBadRowIndex;
        // Rows are stored at the source's width; the 8-bit form may be
        // narrower or wider, and the buffer is filled to its width.
        const std::size_t stride = host->source_.width > 0 ? host->source_.width : 0;
        const std::size_t bufferSize = host->rowBuffer_.size();
        // With a source 7 wide and an 8-bit form 10 wide, 7 bytes are copied and the last 3 stay
        // zero; with one 5 wide, the last 2 source bytes are dropped.
        const std::size_t copy = std::min(stride, bufferSize);
        std::fill(host->rowBuffer_.begin(), host->rowBuffer_.end(), uint8_t{0});
        if (copy > 0) {
            // At width 7, row 2 starts at byte 14. The source's width and height are read at each
            // call while rows_ is sized only in the constructor, so a test that changes them must
            // keep width × height within rows_.
            std::memcpy(host->rowBuffer_.data(), host->rows_.data() + rowIndex * stride, copy);
        }
        return 1;
    }

    static int32_t ZVAPI end(HostBitmap* bitmap, HostBitmap** eightBit, uint32_t* flags,
                             uint8_t** rowBuffer, uint32_t* context) {
        SaveHost* host = find(bitmap);
        if (host == nullptr) return SaveHost::kUnknownHost;
        SaveCall call;
        call.kind = SaveCall::Kind::End;
        call.bitmap = bitmap;
        call.eightBitAddress = eightBit;
        call.flagsAddress = flags;
        call.rowBufferAddress = rowBuffer;
        call.contextAddress = context;
        call.flags = *flags;
        host->record(call);

        *eightBit = nullptr;
        *rowBuffer = nullptr;
        *context = 0;
        return 1;
    }
};

SaveHost::SaveHost(int32_t width, int32_t height, std::vector<uint8_t> rows)
    : rows_(std::move(rows)) {
    source_.width = width;
    source_.height = height;
    eightBit_.width = width;
    eightBit_.height = height;
    eightBit_.bitsPerPixel = 8;
    // Negative sizes count as 0, so they cannot turn into a huge unsigned product. For 7 × 3 the
    // size is 21: 10 given bytes gain 11 zeros, while longer data is kept whole.
    const std::size_t size = static_cast<std::size_t>(std::max(width, 0)) *
                             static_cast<std::size_t>(std::max(height, 0));
    if (rows_.size() < size) rows_.resize(size, 0);

    request_.bitmap = &source_;
    request_.bitsPerPixel = 8;
    request_.hostValue1 = kHostValue1;
    request_.hostValue2 = kHostValue2;
    request_.startCallback = &SaveHostCallbacks::start;
    request_.endCallback = &SaveHostCallbacks::end;
    request_.fetchRowCallback = &SaveHostCallbacks::row;

    registry.add(this);
}

SaveHost::~SaveHost() { registry.remove(this); }

int32_t SaveHost::save(const std::string& path) {
    fileName_ = path;
    // The pointer refers to the member copy, so it stays valid after save returns, until the next
    // save changes the name.
    request_.fileName = fileName_.c_str();
    return fltSave(&request_);
}

void SaveHost::failRow(int32_t rowIndex, int32_t value) {
    failingRow_ = rowIndex;
    failingValue_ = value;
}

std::vector<int32_t> SaveHost::fetchedRows() const {
    std::vector<int32_t> indexes;
    for (const SaveCall& call : calls_) {
        if (call.kind == SaveCall::Kind::Row) indexes.push_back(call.rowIndex);
    }
    return indexes;
}

int SaveHost::countOf(SaveCall::Kind kind) const {
    return static_cast<int>(std::count_if(calls_.begin(), calls_.end(),
                                          [kind](const SaveCall& c) { return c.kind == kind; }));
}

void SaveHost::record(const SaveCall& call) {
    SaveCall recorded = call;
    // The count is taken here, inside the callback, because it shows which files are open at that
    // moment; after fltSave returns it could differ.
    recorded.openHandles = coreOpenHandleCount();
    calls_.push_back(recorded);
    if (observer_) observer_(calls_.back());
}

}  // namespace zvtest
