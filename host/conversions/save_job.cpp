#include "save_job.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include <zvfeps/host_records.h>

#include "bitmap_anchor.h"
#include "console.h"
#include "image_io.h"
#include "input_file.h"
#include "output_file.h"
#include "status_text.h"

namespace zveps {

namespace {

struct SaveSession {
    BitmapAnchor anchor{};
    HostBitmap grey{};  // the 8-bit form handed to the writer: only its size matters
    ImageReader* reader = nullptr;
    std::vector<uint8_t> inputRow;
    std::vector<uint8_t> rowBuffer;
    int32_t nextRow = 0;
    std::string readError;
    Progress* progress = nullptr;
};

SaveSession* saveSessionOf(HostBitmap* bitmap) {
    if (bitmap == nullptr) return nullptr;
    return ownerOf<SaveSession>(bitmap);
}

int32_t ZVAPI onSaveStart(HostBitmap* bitmap, HostBitmap** eightBit, int32_t /*bitsPerPixel*/,
                          uint32_t* /*flags*/, uint8_t** rowBuffer, int32_t /*one*/,
                          uint32_t /*hostValue1*/, uint32_t /*hostValue2*/, uint32_t* context) {
    // All three values are set on every road: the writer hands their
    // addresses to the end callback whatever the start gave.
    *eightBit = nullptr;
    *rowBuffer = nullptr;
    *context = 0;
    SaveSession* session = saveSessionOf(bitmap);
    if (session == nullptr) return ZvStatusNoMemory;
    const ImageShape& shape = session->reader->shape();
    const auto width = static_cast<std::size_t>(shape.width);
    try {
        // Grey rows are read straight into the row buffer; other rows are
        // read here first and converted.
        if (shape.layout != Layout::Grey) {
            session->inputRow.resize(width *
                                     static_cast<std::size_t>(samplesPerPixel(shape.layout)));
        }
        // At least one byte, so the row buffer is a real address even for an
        // empty row.
        session->rowBuffer.resize(std::max<std::size_t>(width, 1));
    } catch (const std::bad_alloc&) {
        return ZvStatusNoMemory;
    }
    session->grey.width = shape.width;
    session->grey.height = shape.height;
    session->grey.bitsPerPixel = 8;
    *eightBit = &session->grey;
    *rowBuffer = session->rowBuffer.data();
    return ZvStatusOk;
}

int32_t ZVAPI onSaveRow(HostBitmap* bitmap, HostBitmap* /*eightBit*/, uint8_t* rowBuffer,
                        int32_t rowIndex, int32_t /*rowCount*/, uint32_t /*flags*/,
                        uint32_t /*hostValue1*/, uint32_t /*hostValue2*/, uint32_t /*context*/) {
    SaveSession* session = saveSessionOf(bitmap);
    if (session == nullptr || rowBuffer != session->rowBuffer.data()) return ZvStatusNoMemory;
    // The input is a stream: each row is read and converted when asked for,
    // so rows can only come in order.
    if (rowIndex != session->nextRow) return HostStatusRowOutOfOrder;
    const ImageShape& shape = session->reader->shape();
    // Grey rows are read straight into the writer's buffer.
    const bool grey = shape.layout == Layout::Grey;
    if (!session->reader->readRow(grey ? rowBuffer : session->inputRow.data())) {
        session->readError = session->reader->error();
        return HostStatusInputDamaged;
    }
    if (!grey) {
        convertRow(session->inputRow.data(), shape.layout, rowBuffer, Layout::Grey,
                   static_cast<std::size_t>(shape.width));
    }
    ++session->nextRow;
    if (session->progress != nullptr) session->progress->update(session->nextRow);
    return ZvStatusOk;
}

int32_t ZVAPI onSaveEnd(HostBitmap* bitmap, HostBitmap** eightBit, uint32_t* /*flags*/,
                        uint8_t** rowBuffer, uint32_t* context) {
    *eightBit = nullptr;
    *rowBuffer = nullptr;
    *context = 0;
    SaveSession* session = saveSessionOf(bitmap);
    if (session == nullptr) return ZvStatusOk;
    std::vector<uint8_t>().swap(session->inputRow);
    std::vector<uint8_t>().swap(session->rowBuffer);
    return ZvStatusOk;
}

}  // namespace

bool saveAsEps(const ModuleBinding& module, const std::string& input, const std::string& output,
               bool showProgress, Failure& failure) {
    const std::string inputName = displayName(input, "standard input");
    const std::string outputName = displayName(output, "standard output");
    std::string error = input == "-" ? std::string() : unreadableReason(input);
    if (!error.empty()) {
        failure = {inputName, error};
        return false;
    }
    const FileStamp inputStamp = input == "-" ? FileStamp{} : stampOf(input);
    const std::unique_ptr<ImageReader> reader = openImage(input, error);
    if (reader == nullptr) {
        failure = {inputName, error};
        return false;
    }
    OutputFile out;
    if (!out.create(output, error)) {
        failure = {outputName, error};
        return false;
    }
    // The module creates the file afresh by its name.
    out.handOver();

    SaveSession session;
    session.anchor.owner = &session;
    session.reader = reader.get();
    HostBitmap& source = session.anchor.bitmap;
    source.width = reader->shape().width;
    source.height = reader->shape().height;
    source.bitsPerPixel = 8 * samplesPerPixel(reader->shape().layout);
    source.rowOrder = 0;  // rows are fetched top first, the order the input streams them

    Progress progress(inputName, source.height, "rows");
    if (showProgress) session.progress = &progress;

    SaveRequest request{};
    request.fileName = out.writePath().c_str();
    request.bitmap = &source;
    request.bitsPerPixel = 8;
    request.startCallback = onSaveStart;
    request.endCallback = onSaveEnd;
    request.fetchRowCallback = onSaveRow;
    errno = 0;
    const int32_t status = module.save(&request);
    // The kernel's failed call leaves its errno behind: the module's status
    // says only that a write or create failed, the system says why.
    const int writeErrno = errno;
    progress.finish();
    if (status != ZvStatusOk) {
        const bool aboutInput =
            status == HostStatusInputDamaged || status == HostStatusRowOutOfOrder;
        std::string reason = statusReason(status);
        if (!session.readError.empty()) reason += ": " + session.readError;
        if (!aboutInput && writeErrno != 0 &&
            (status == ZvStatusShortWrite || status == ZvStatusNotCreated)) {
            reason += std::string(": ") + std::strerror(writeErrno);
        }
        if (aboutInput && changedSince(inputStamp, input)) {
            reason = "changed while it was read (" + reason + ")";
        }
        failure = {aboutInput ? inputName : outputName, reason};
        return false;
    }
    if (session.nextRow != source.height) {
        failure = {outputName, "the module wrote " + std::to_string(session.nextRow) + " of " +
                                   std::to_string(source.height) + " rows"};
        return false;
    }
    if (!out.commit(error)) {
        failure = {outputName, error};
        return false;
    }
    return true;
}

}  // namespace zveps
