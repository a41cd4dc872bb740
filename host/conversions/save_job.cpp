#include "save_job.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include <zvfeps/host_records.h>

#include "bitmap_anchor.h"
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
    ProgressReport progress;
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
    session->progress.update(session->nextRow, session->grey.height);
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

// Rows the caller hands over as the module asks for them.
class CallerRows : public ImageReader {
public:
    CallerRows(const ImageShape& shape, const ZvepsRowSource& source) : source_(source) {
        shape_ = shape;
    }
    bool readRow(uint8_t* samples) override {
        if (source_.row == nullptr || source_.row(source_.context, rowsRead_, samples) != 0) {
            error_ = "the caller gave no row " + std::to_string(rowsRead_);
            return false;
        }
        ++rowsRead_;
        return true;
    }

private:
    ZvepsRowSource source_;
};

// Saves what reader reads, named inputName in errors, as an EPS file at
// output. inputPath, when not empty, is the file checked for a change.
bool saveFrom(const ModuleBinding& module, ImageReader& reader, const std::string& inputName,
              const std::string& inputPath, const std::string& output, const LoadSettings& settings,
              Failure& failure) {
    const std::string outputName = displayName(output, "standard output");
    const FileStamp inputStamp = inputPath.empty() ? FileStamp{} : stampOf(inputPath);
    std::string error;
    OutputFile out(settings.keepPartial);
    if (!out.create(output, error)) {
        failure = {outputName, error};
        return false;
    }
    // The module creates the file afresh by its name.
    out.handOver();

    SaveSession session;
    session.anchor.owner = &session;
    session.reader = &reader;
    session.progress = settings.progress;
    HostBitmap& source = session.anchor.bitmap;
    source.width = reader.shape().width;
    source.height = reader.shape().height;
    source.bitsPerPixel = 8 * samplesPerPixel(reader.shape().layout);
    source.rowOrder = 0;  // rows are fetched top first, the order the input streams them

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
    if (status != ZvStatusOk) {
        const bool aboutInput =
            status == HostStatusInputDamaged || status == HostStatusRowOutOfOrder;
        std::string reason = statusReason(status);
        if (!session.readError.empty()) reason += ": " + session.readError;
        if (!aboutInput && writeErrno != 0 &&
            (status == ZvStatusShortWrite || status == ZvStatusNotCreated)) {
            reason += std::string(": ") + std::strerror(writeErrno);
        }
        if (aboutInput && !inputPath.empty() && changedSince(inputStamp, inputPath)) {
            reason = "changed while it was read (" + reason + ")";
        }
        failure = {aboutInput ? inputName : outputName, reason, status};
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

}  // namespace

bool saveAsEps(const ModuleBinding& module, const std::string& input, const std::string& output,
               const LoadSettings& settings, Failure& failure) {
    const std::string inputName = displayName(input, "standard input");
    std::string error = input == "-" ? std::string() : unreadableReason(input);
    if (!error.empty()) {
        failure = {inputName, error};
        return false;
    }
    const std::unique_ptr<ImageReader> reader = openImage(input, error);
    if (reader == nullptr) {
        failure = {inputName, error};
        return false;
    }
    return saveFrom(module, *reader, inputName, input == "-" ? std::string() : input, output,
                    settings, failure);
}

bool saveRowsAsEps(const ModuleBinding& module, const ImageShape& shape, const ZvepsRowSource& rows,
                   const std::string& output, const LoadSettings& settings, Failure& failure) {
    const std::string inputName = "the caller's rows";
    if (shape.width < 1 || shape.height < 1 || shape.width > kMaxImageWidth) {
        failure = {inputName, "a picture of " + std::to_string(shape.width) + " x " +
                                  std::to_string(shape.height) +
                                  " pixels, which an EPS file cannot hold (1 to " +
                                  std::to_string(kMaxImageWidth) +
                                  " pixels across, 1 or more down)"};
        return false;
    }
    CallerRows reader(shape, rows);
    return saveFrom(module, reader, inputName, {}, output, settings, failure);
}

}  // namespace zveps
