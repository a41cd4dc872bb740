#include "streamed_load.h"

#include <memory>
#include <new>
#include <vector>

#include <zvfeps/zvcore.h>

#include "bitmap_anchor.h"
#include "eps_diagnosis.h"
#include "image_output.h"
#include "output_file.h"
#include "row_expander.h"
#include "status_text.h"

namespace zveps {

namespace {

// One PostScript raster on its way from the loader to the output: the rows
// are expanded and written as the row callback receives them.
struct StreamSession {
    BitmapAnchor anchor{};
    RowExpander rows;
    const std::string* path = nullptr;
    PictureOutput* output = nullptr;
    ImageWriter* writer = nullptr;
    std::vector<uint8_t> samples;
    int32_t nextRow = 0;
    Failure failure;  // set when the output, not the load, failed
    ProgressReport progress;

    // Creates the output once the loader has made the palette, which
    // decides between grey and colour. False, with failure set, when the
    // output cannot be made.
    bool startWriting() {
        if (!rows.prepare(anchor.bitmap, *path, failure)) return false;
        const ImageShape& shape = rows.shape();
        writer = output->open(shape, anchor.bitmap.bitsPerPixel, EpsFormatRaster, failure);
        if (writer == nullptr) return false;
        try {
            samples.resize(static_cast<std::size_t>(shape.width) *
                           static_cast<std::size_t>(samplesPerPixel(shape.layout)));
        } catch (const std::bad_alloc&) {
            failure = {output->name(), "out of memory for a row"};
            return false;
        }
        return true;
    }
};

int32_t ZVAPI onStreamRow(FileInfo* /*fileInfo*/, HostBitmap* bitmap, uint8_t* row,
                          uint32_t /*flags*/, int32_t rowIndex, int32_t rowCount,
                          uint32_t /*userData*/) {
    if (bitmap == nullptr || row == nullptr) return HostStatusRowOutside;
    auto* session = ownerOf<StreamSession>(bitmap);
    // The output takes rows top first, each once: nothing can be gone back to.
    if (rowCount < 1 || rowIndex != session->nextRow ||
        rowIndex > session->anchor.bitmap.height - rowCount) {
        return HostStatusRowOutOfOrder;
    }
    if (session->writer == nullptr && !session->startWriting()) return HostStatusOutputFailed;
    const HostBitmap& shape = session->anchor.bitmap;
    const auto rowBytes = static_cast<std::size_t>(packedRowBytes(shape));
    const bool asTheyStand = session->rows.rowsAreSamples(shape);
    for (int32_t i = 0; i < rowCount; ++i) {
        const uint8_t* bytes = row + static_cast<std::size_t>(i) * rowBytes;
        if (!asTheyStand) {
            session->rows.expand(shape, bytes, session->samples.data());
            bytes = session->samples.data();
        }
        if (!session->writer->writeRow(bytes)) {
            session->failure = {session->output->name(), session->writer->error()};
            return HostStatusOutputFailed;
        }
    }
    session->nextRow += rowCount;
    session->progress.update(session->nextRow, session->anchor.bitmap.height);
    return ZvStatusOk;
}

bool runStream(const Examined& file, const FileInfo& identified, uint32_t readBufferSize,
               StreamSession& session, Failure& failure) {
    FileInfo info = identified;
    HostBitmap& bitmap = session.anchor.bitmap;
    session.anchor.owner = &session;
    const int32_t status = loadWithoutStorage(file, info, bitmap, onStreamRow, readBufferSize);
    const bool loaded = status == ZvStatusOk && session.nextRow == bitmap.height &&
                        (session.writer != nullptr || session.startWriting());
    if (bitmap.palette != 0) coreFreePalette(bitmap.palette);
    bitmap.palette = 0;
    if (!loaded) {
        session.output->abandon();
        if (!session.failure.reason.empty()) {
            failure = session.failure;
        } else if (status != ZvStatusOk) {
            failure = {file.path, explainLoadFailure(file, status, identified, readBufferSize),
                       status};
        } else {
            failure = {file.path, "the module delivered " + std::to_string(session.nextRow) +
                                      " of " + std::to_string(bitmap.height) + " rows"};
        }
        return false;
    }
    return session.output->finish(failure);
}

}  // namespace

int32_t loadWithoutStorage(const Examined& file, FileInfo& info, HostBitmap& bitmap,
                           LoadRowCallback callback, uint32_t readBufferSize) {
    // The host holds no storage: bit 0 of flags tells the loader that the
    // bitmap is prepared, and each row goes where the callback takes it.
    bitmap.flags = ZV_BITMAP_ALLOCATED;
    bitmap.width = info.width;
    bitmap.height = info.height;
    bitmap.bitsPerPixel = info.bitsPerPixel;
    LoadRequest request{};
    request.fileName = file.path.c_str();
    request.bitmap = &bitmap;
    request.rowCallback = callback;
    request.readBufferSize = readBufferSize;
    request.fileInfo = &info;
    return file.module.load(&request);
}

bool streamInto(const Examined& file, const FileInfo& identified, const LoadSettings& settings,
                PictureOutput& output, Failure& failure) {
    StreamSession session;
    session.path = &file.path;
    session.output = &output;
    session.progress = settings.progress;
    return runStream(file, identified, settings.readBuffer, session, failure);
}

}  // namespace zveps
