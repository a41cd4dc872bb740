/*
 * Saves pictures as EPS and loads EPS files back through a module that works by callbacks. Each
 * job puts a bitmap at the head of an anchor, passes its address in the request, and finds its own
 * state again through the anchor's owner when the module calls. Saving pulls rows from an image
 * reader. Loading either sends each row straight to the output or gathers the whole bitmap first,
 * depending on the format that identifyFile reports. Output is written under a temporary name and
 * takes its real one only at the final commit.
 */
#include "jobs.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <type_traits>
#include <vector>

#include "output_file.h"
#include "status_text.h"
#include "zvcore.h"

namespace zveps {

// The callbacks cast a HostBitmap pointer straight to a BitmapAnchor pointer. That holds only
// while bitmap is the first member of a standard-layout type; a field placed before it would make
// them read owner from the wrong place.
static_assert(std::is_standard_layout_v<BitmapAnchor> && offsetof(BitmapAnchor, bitmap) == 0,
              "a callback's bitmap pointer must be its anchor's address");

namespace {

// Palette entries, as the kernel keeps them: blue, green, red, reserved.
constexpr int32_t kMaxPaletteEntries = 256;
constexpr std::size_t kPaletteEntryBytes = 4;
// HostBitmap.rowOrder for storage that holds the bottom row first.
constexpr int32_t kBottomRowFirst = 2;

// ---- saving --------------------------------------------------------------

struct SaveSession {
    // Its owner points back at this session, so the session must not be copied or moved once that
    // is set.
    BitmapAnchor anchor{};
    HostBitmap grey{};  // the 8-bit form handed to the writer: only its size matters
    // Borrowed from saveAsEps, which keeps the reader alive until the module has returned.
    ImageReader* reader = nullptr;
    // One row as the reader gives it; stays empty for grey input, which needs no conversion.
    std::vector<uint8_t> inputRow;
    std::vector<uint8_t> rowBuffer;
    // The only row index accepted next, and so also the number of rows delivered.
    int32_t nextRow = 0;
    // A callback can return only a number, so the reader's words wait here for saveAsEps.
    std::string readError;
    Progress* progress = nullptr;
};

// Null for a null bitmap and for an anchor without an owner, so callers have one test to make.
SaveSession* saveSessionOf(HostBitmap* bitmap) {
    if (bitmap == nullptr) return nullptr;
    return static_cast<SaveSession*>(reinterpret_cast<BitmapAnchor*>(bitmap)->owner);
}

// Sizes the buffers for one row and hands the writer the one it will pass to onSaveRow. An RGB
// picture 100 pixels wide gets an input row of 300 bytes and a grey row of 100.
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
        // An exception must not travel through the module's frames, so it ends here as a status.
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
    // The writer has to pass back the buffer that onSaveStart gave it, the only one known to hold
    // a whole grey row.
    if (session == nullptr || rowBuffer != session->rowBuffer.data()) return ZvStatusNoMemory;
    // The input is a stream: each row is read and converted when asked for,
    // so rows can only come in order.
    if (rowIndex != session->nextRow) return HostStatusRowOutOfOrder;
    const ImageShape& shape = session->reader->shape();
    // Grey rows are read straight into the writer's buffer.
    const bool grey = shape.layout == Layout::Grey;
    if (!session->reader->readRow(grey ? rowBuffer : session->inputRow.data())) {
        // The message is kept now because the status returned next says only that the input was
        // damaged.
        session->readError = session->reader->error();
        return HostStatusInputDamaged;
    }
    if (!grey) {
        convertRow(session->inputRow.data(), shape.layout, rowBuffer, Layout::Grey,
                   static_cast<std::size_t>(shape.width));
    }
    // Counted only once the row is complete, so a failed read leaves the count at the rows really
    // delivered.
    ++session->nextRow;
    if (session->progress != nullptr) session->progress->update(session->nextRow);
    return ZvStatusOk;
}

// Copes with a start that failed: a missing session is no error, and swapping out an empty vector
// does nothing.
int32_t ZVAPI onSaveEnd(HostBitmap* bitmap, HostBitmap** eightBit, uint32_t* /*flags*/,
                        uint8_t** rowBuffer, uint32_t* context) {
    *eightBit = nullptr;
    *rowBuffer = nullptr;
    *context = 0;
    SaveSession* session = saveSessionOf(bitmap);
    if (session == nullptr) return ZvStatusOk;
    // Swapping with a temporary gives the memory back at once, where clear would keep the
    // capacity. The row buffer's address is dead from here on.
    std::vector<uint8_t>().swap(session->inputRow);
    std::vector<uint8_t>().swap(session->rowBuffer);
    return ZvStatusOk;
}

// The netpbm format that holds a layout's samples as they are.
FileFormat naturalFormat(Layout layout) {
    // CMYK and both layouts with alpha go to PAM, since PGM and PPM have no room for a fourth or
    // an alpha sample.
    return layout == Layout::Grey  ? FileFormat::Pgm
           : layout == Layout::Rgb ? FileFormat::Ppm
                                   : FileFormat::Pam;
}

std::string displayName(const std::string& path, const char* stream) {
    return path == "-" ? std::string(stream) : path;
}

}  // namespace

// The input is opened before the output is created, so an unreadable picture touches no output
// file. Each failure returns before the commit, and the reader outlives the module call because
// the row callback draws on it.
bool saveAsEps(const ModuleBinding& module, const std::string& input, const std::string& output,
               bool showProgress, Failure& failure) {
    const std::string inputName = displayName(input, "standard input");
    const std::string outputName = displayName(output, "standard output");
    std::string error;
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
    out.closeStream();

    SaveSession session;
    session.anchor.owner = &session;
    session.reader = reader.get();
    HostBitmap& source = session.anchor.bitmap;
    source.width = reader->shape().width;
    source.height = reader->shape().height;
    // The depth of the input is described here, such as 24 for RGB, while the request asks for 8
    // bits. The grey rows themselves come from onSaveRow.
    source.bitsPerPixel = 8 * samplesPerPixel(reader->shape().layout);
    source.rowOrder = 0;  // rows are fetched top first, the order the input streams them

    Progress progress(inputName, source.height, "rows");
    // The callbacks report progress only through this pointer, so leaving it null keeps them
    // quiet.
    if (showProgress) session.progress = &progress;

    SaveRequest request{};
    request.fileName = out.tempPath().c_str();
    request.bitmap = &source;
    request.bitsPerPixel = 8;
    request.startCallback = onSaveStart;
    request.endCallback = onSaveEnd;
    request.fetchRowCallback = onSaveRow;
    const int32_t status = module.save(&request);
    progress.finish();
    if (status != ZvStatusOk) {
        // Damage met while reading, or rows asked for out of turn, is reported against the input's
        // name; any other status is put down to the output.
        const bool aboutInput =
            status == HostStatusInputDamaged || status == HostStatusRowOutOfOrder;
        std::string reason = statusReason(status);
        if (!session.readError.empty()) reason += ": " + session.readError;
        failure = {aboutInput ? inputName : outputName, reason};
        return false;
    }
    // A status of success is not enough: if the module fetched 80 of 100 rows, the file is short
    // and must not be committed.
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

// The handle is closed whatever the module answers, and info is to be used only when the result is
// ZvStatusOk.
int32_t identifyFile(const ModuleBinding& module, const std::string& path, FileInfo& info) {
    const int32_t handle = coreOpenFile(path.c_str(), CORE_OPEN_READ, CORE_MODE_READ);
    if (handle < 0) return ZvStatusNotOpened;
    InfoRequest request{};
    request.handle = handle;
    request.fileInfo = &info;
    const int32_t status = module.info(&request);
    coreCloseFile(handle);
    return status;
}

// ---- loading -------------------------------------------------------------

struct LoadCallbacks {
    // Copies rows into the bitmap's own storage. Blocks may arrive in any order, as each row's
    // place is worked out from its index alone.
    static int32_t ZVAPI onRow(FileInfo* /*fileInfo*/, HostBitmap* bitmap, uint8_t* row,
                               uint32_t /*flags*/, int32_t rowIndex, int32_t rowCount,
                               uint32_t /*userData*/) {
        if (bitmap == nullptr || row == nullptr) return HostStatusRowOutside;
        // No storage: the kernel refused the allocation (no memory, or a size
        // beyond what a bitmap may hold). Nothing is written.
        if (bitmap->allocStatus != 1 || bitmap->bits == nullptr) return ZvStatusNoMemory;
        // Subtracting from the height avoids adding two values that might overflow. With height
        // 100 and blocks of 8 rows, 92 is the last index accepted.
        if (rowCount < 1 || rowIndex < 0 || rowIndex > bitmap->height - rowCount) {
            return HostStatusRowOutside;
        }
        // Rows are packed to whole bytes: 13 pixels at 4 bits are 52 bits and take 7 bytes. The
        // 64-bit product cannot overflow for two 32-bit factors.
        const uint64_t rowBytes =
            (static_cast<uint64_t>(bitmap->width) * static_cast<uint64_t>(bitmap->bitsPerPixel) +
             7) /
            8;
        // The stride may include padding, which is left alone; the limit keeps a copy from running
        // into the next stored row.
        const auto copied = static_cast<std::size_t>(
            std::min<uint64_t>(rowBytes, static_cast<uint64_t>(bitmap->stride)));
        for (int32_t i = 0; i < rowCount; ++i) {
            const int32_t index = rowIndex + i;
            // In a bitmap of 100 rows stored bottom first, picture row 0 lands in stored row 99.
            const int32_t stored =
                bitmap->rowOrder == kBottomRowFirst ? bitmap->height - 1 - index : index;
            std::memcpy(bitmap->bits + static_cast<std::size_t>(stored) *
                                           static_cast<std::size_t>(bitmap->stride),
                        row + static_cast<std::size_t>(i) * copied, copied);
        }
        auto* image = static_cast<LoadedImage*>(reinterpret_cast<BitmapAnchor*>(bitmap)->owner);
        if (image != nullptr) {
            image->rowsDelivered_ += rowCount;
            if (image->progress_ != nullptr) image->progress_->update(image->rowsDelivered_);
        }
        return ZvStatusOk;
    }
};

// The palette has a handle of its own, with 0 for none, and is released separately before the
// bitmap.
LoadedImage::~LoadedImage() {
    HostBitmap& bitmap = anchor_.bitmap;
    if (bitmap.palette != 0) coreFreePalette(bitmap.palette);
    coreFreeBitmap(&bitmap);
}

// For callers that have not identified the file yet; one that has can use the other overload and
// spare the second opening.
bool LoadedImage::load(const ModuleBinding& module, const std::string& path,
                       uint32_t readBufferSize, bool showProgress, Failure& failure) {
    FileInfo identified{};
    const int32_t status = identifyFile(module, path, identified);
    if (status != ZvStatusOk) {
        failure = {path, statusReason(status)};
        return false;
    }
    return load(module, path, identified, readBufferSize, showProgress, failure);
}

bool LoadedImage::load(const ModuleBinding& module, const std::string& path,
                       const FileInfo& identified, uint32_t readBufferSize, bool showProgress,
                       Failure& failure) {
    // The request takes a pointer that the module may write through, so it gets this object's copy
    // and not the caller's.
    info_ = identified;
    // Ties the bitmap to this object's address, which therefore must not change while the module
    // runs.
    anchor_.owner = this;
    HostBitmap& bitmap = anchor_.bitmap;
    Progress progress(path, info_.height, "rows");
    if (showProgress) progress_ = &progress;

    LoadRequest request{};
    request.fileName = path.c_str();
    request.bitmap = &bitmap;
    request.rowCallback = LoadCallbacks::onRow;
    request.readBufferSize = readBufferSize;
    request.fileInfo = &info_;
    const int32_t status = module.load(&request);
    progress.finish();
    // The progress object is local to this call, so the pointer to it must not outlive the
    // function.
    progress_ = nullptr;
    if (status != ZvStatusOk) {
        std::string reason = statusReason(status);
        // Running out of memory can also happen elsewhere in the loader; only when the bitmap
        // itself has no storage are its dimensions added to the message.
        if (status == ZvStatusNoMemory && bitmap.allocStatus != 1) {
            reason += ": no bitmap of " + std::to_string(info_.width) + " x " +
                      std::to_string(info_.height) + " at " + std::to_string(info_.bitsPerPixel) +
                      " bits per pixel";
        }
        failure = {path, reason};
        return false;
    }
    return prepareShape(failure, path);
}

// Settles the layout of the samples and fills the lookup table that expand uses, so it has to
// succeed before the first expand. Palette pictures become grey or RGB according to the colours
// that the palette holds.
bool RowExpander::prepare(const HostBitmap& bitmap, const std::string& path, Failure& failure) {
    shape_.width = bitmap.width;
    shape_.height = bitmap.height;
    greyRamp_ = false;
    switch (bitmap.bitsPerPixel) {
        case 1:
        case 4:
        case 8: {
            bool grey = true;
            paletteEntries_ = 0;
            if (bitmap.paletteCount > 0 && bitmap.palette != 0) {
                // The count that comes back is capped at 256 as well, so no later loop leaves the
                // table. Zero or less leads to the grey levels made below.
                paletteEntries_ = std::min(
                    corePaletteEntries(bitmap.palette, palette_.data(), kMaxPaletteEntries),
                    kMaxPaletteEntries);
            }
            for (int32_t i = 0; i < paletteEntries_; ++i) {
                const uint8_t* entry = palette_.data() + static_cast<std::size_t>(i) * 4;
                // A palette is grey only if blue, green and red agree in every entry; a single
                // coloured entry makes the whole picture RGB.
                grey = grey && entry[0] == entry[1] && entry[1] == entry[2];
            }
            if (paletteEntries_ <= 0) {
                // No palette: the indexes are grey levels, stretched to 0..255.
                const int32_t levels = 1 << bitmap.bitsPerPixel;
                for (int32_t i = 0; i < levels; ++i) {
                    // At 4 bits the steps are 255 / 15 = 17, so index 5 becomes 85; at 1 bit the
                    // two levels are 0 and 255.
                    const auto level = static_cast<uint8_t>(i * 255 / (levels - 1));
                    std::memset(palette_.data() + static_cast<std::size_t>(i) * 4, level, 3);
                }
                paletteEntries_ = levels;
            }
            shape_.layout = grey ? Layout::Grey : Layout::Rgb;
            if (bitmap.bitsPerPixel == 8 && grey && paletteEntries_ == kMaxPaletteEntries) {
                greyRamp_ = true;
                // The ramp is kept only if entry i has level i for all 256 entries, when an index
                // already is its grey sample. A reversed palette fails at entry 0 and goes through
                // the table.
                for (int32_t i = 0; i < kMaxPaletteEntries && greyRamp_; ++i) {
                    greyRamp_ = palette_[static_cast<std::size_t>(i) * 4] == i;
                }
            }
            return true;
        }
        case 24:
            shape_.layout = Layout::Rgb;
            return true;
        case 32:
            // Four components, as four-component colorimage data holds them.
            shape_.layout = Layout::Cmyk;
            return true;
        default:
            failure = {path,
                       "cannot convert " + std::to_string(bitmap.bitsPerPixel) + " bits per pixel"};
            return false;
    }
}

// Needs a prior prepare for the same bitmap, and room in samples for width times the samples per
// pixel of the layout it chose.
void RowExpander::expand(const HostBitmap& bitmap, const uint8_t* row, uint8_t* samples) const {
    const auto width = static_cast<std::size_t>(bitmap.width);
    const int bits = bitmap.bitsPerPixel;
    if (rowsAreSamples(bitmap)) {
        // For 8 bits this copies one byte a pixel, for 24 three and for 32 four. The loop below
        // knows only indexes of 8, 4 and 1 bits.
        std::memcpy(samples, row, width * static_cast<std::size_t>(bits / 8));
        return;
    }
    const bool grey = shape_.layout == Layout::Grey;
    for (std::size_t x = 0; x < width; ++x) {
        unsigned index = 0;
        if (bits == 8) {
            index = row[x];
        } else if (bits == 4) {
            // The left pixel is in the high half of the byte: 0xA5 gives index 10 and then 5.
            index = (row[x / 2] >> ((x % 2) != 0 ? 0 : 4)) & 0xFu;
        } else {
            // The leftmost pixel is the top bit: 0x80 gives a 1 followed by seven zeros.
            index = (row[x / 8] >> (7 - x % 8)) & 1u;
        }
        // An index beyond the palette shows black.
        static constexpr uint8_t kBlack[4] = {0, 0, 0, 0};
        const uint8_t* entry = static_cast<int32_t>(index) < paletteEntries_
                                   ? palette_.data() + static_cast<std::size_t>(index) * 4
                                   : kBlack;
        if (grey) {
            // In a grey palette the three colour bytes are equal, so the first one will do.
            samples[x] = entry[0];
        } else {
            // Palette entries run blue, green, red, so they are read backwards to give RGB.
            samples[3 * x] = entry[2];
            samples[3 * x + 1] = entry[1];
            samples[3 * x + 2] = entry[0];
        }
    }
}

// A module may report success without having made any storage, so that is tested before rowSamples
// can touch the bits.
bool LoadedImage::prepareShape(Failure& failure, const std::string& path) {
    const HostBitmap& bitmap = anchor_.bitmap;
    if (bitmap.allocStatus != 1 || bitmap.bits == nullptr) {
        failure = {path, "the module delivered no bitmap"};
        return false;
    }
    return rows_.prepare(bitmap, path, failure);
}

// Counts y from the top whichever way the bitmap is stored. The index is not checked, so it must
// lie in 0 to height - 1.
void LoadedImage::rowSamples(int32_t y, uint8_t* samples) const {
    const HostBitmap& bitmap = anchor_.bitmap;
    const int32_t stored = bitmap.rowOrder == kBottomRowFirst ? bitmap.height - 1 - y : y;
    rows_.expand(
        bitmap,
        bitmap.bits + static_cast<std::size_t>(stored) * static_cast<std::size_t>(bitmap.stride),
        samples);
}

namespace {

// Creates output ("-": standard output) under its temporary name and a
// writer of format on it. Null, with failure set, when either cannot be made.
std::unique_ptr<ImageWriter> openOutput(OutputFile& out, const std::string& output,
                                        FileFormat format, const ImageShape& shape, bool plain,
                                        Failure& failure) {
    const std::string outputName = displayName(output, "standard output");
    std::string error;
    if (!out.create(output, error)) {
        failure = {outputName, error};
        return nullptr;
    }
    if (out.stream() == nullptr) {
        // errno is read at once, before another call can change it.
        failure = {outputName, std::string("cannot create: ") + std::strerror(errno)};
        return nullptr;
    }
    std::unique_ptr<ImageWriter> writer =
        createImageWriter(format, out.stream(), shape, plain, error);
    if (writer == nullptr) failure = {outputName, error};
    return writer;
}

// Ends the picture and moves the finished file into place. False, with
// failure set, when either fails.
bool finishOutput(ImageWriter& writer, OutputFile& out, const std::string& output,
                  Failure& failure) {
    const std::string outputName = displayName(output, "standard output");
    std::string error;
    // The writer ends first because its last bytes must be in the file before the commit gives it
    // its name.
    if (!writer.finish()) {
        failure = {outputName, writer.error()};
        return false;
    }
    if (!out.commit(error)) {
        failure = {outputName, error};
        return false;
    }
    return true;
}

}  // namespace

bool writeImage(const LoadedImage& image, FileFormat format, const std::string& output, bool plain,
                Failure& failure) {
    const std::string outputName = displayName(output, "standard output");
    const ImageShape& shape = image.shape();
    // Declared before the writer, so that on every way out the writer is destroyed while the
    // stream it writes to still exists.
    OutputFile out;
    const std::unique_ptr<ImageWriter> writer =
        openOutput(out, output, format, shape, plain, failure);
    if (writer == nullptr) return false;
    // One row's buffer serves the whole picture, as each row is written before the next is
    // expanded.
    std::vector<uint8_t> row(static_cast<std::size_t>(shape.width) *
                             static_cast<std::size_t>(samplesPerPixel(shape.layout)));
    for (int32_t y = 0; y < shape.height; ++y) {
        image.rowSamples(y, row.data());
        if (!writer->writeRow(row.data())) {
            failure = {outputName, writer->error()};
            return false;
        }
    }
    return finishOutput(*writer, out, output, failure);
}

// ---- loading straight into a file ------------------------------------------

namespace {

// One PostScript raster on its way from the loader to the output: the rows
// are expanded and written as the row callback receives them.
struct StreamSession {
    BitmapAnchor anchor{};
    RowExpander rows;
    // This and output point at the caller's strings, which must outlast the session.
    const std::string* path = nullptr;
    const std::string* output = nullptr;
    // Left empty, it lets the layout of the picture choose the format.
    std::optional<FileFormat> format;
    bool plain = false;
    // Stands before writer so that the writer, which uses its stream, is destroyed first.
    OutputFile out;
    std::unique_ptr<ImageWriter> writer;
    // One expanded row; not used when the loader's rows can be written as they are.
    std::vector<uint8_t> samples;
    // The row index expected next, and the number of rows already written.
    int32_t nextRow = 0;
    Failure failure;  // set when the output, not the load, failed
    Progress* progress = nullptr;

    // Creates the output once the loader has made the palette, which
    // decides between grey and colour. False, with failure set, when the
    // output cannot be made.
    bool startWriting() {
        // The order matters: prepare fixes the layout, the layout may choose the file format, and
        // both are needed to make the writer.
        if (!rows.prepare(anchor.bitmap, *path, failure)) return false;
        const ImageShape& shape = rows.shape();
        writer = openOutput(out, *output, format.value_or(naturalFormat(shape.layout)), shape,
                            plain, failure);
        if (writer == nullptr) return false;
        try {
            samples.resize(static_cast<std::size_t>(shape.width) *
                           static_cast<std::size_t>(samplesPerPixel(shape.layout)));
        } catch (const std::bad_alloc&) {
            // This runs inside the module's row callback, so running out of memory is turned into
            // a failure and not thrown across the module.
            failure = {displayName(*output, "standard output"), "out of memory for a row"};
            return false;
        }
        return true;
    }
};

// The first good call also creates the output, so a load that fails before any row never creates a
// file. On a bad write the reason is stored in the session and the status merely stops the loader.
int32_t ZVAPI onStreamRow(FileInfo* /*fileInfo*/, HostBitmap* bitmap, uint8_t* row,
                          uint32_t /*flags*/, int32_t rowIndex, int32_t rowCount,
                          uint32_t /*userData*/) {
    if (bitmap == nullptr || row == nullptr) return HostStatusRowOutside;
    auto* session = static_cast<StreamSession*>(reinterpret_cast<BitmapAnchor*>(bitmap)->owner);
    // The output takes rows top first, each once: nothing can be gone back to.
    if (rowCount < 1 || rowIndex != session->nextRow ||
        rowIndex > session->anchor.bitmap.height - rowCount) {
        return HostStatusRowOutOfOrder;
    }
    if (session->writer == nullptr && !session->startWriting()) return HostStatusOutputFailed;
    const HostBitmap& shape = session->anchor.bitmap;
    // Rows in a block follow one another without padding: 10 pixels at 1 bit take 2 bytes, so row
    // i starts at 2 * i.
    const auto rowBytes = static_cast<std::size_t>(
        (static_cast<uint64_t>(shape.width) * static_cast<uint64_t>(shape.bitsPerPixel) + 7) / 8);
    // Asked only after startWriting, because the answer for 8-bit rows depends on the palette that
    // prepare has read.
    const bool asTheyStand = session->rows.rowsAreSamples(shape);
    for (int32_t i = 0; i < rowCount; ++i) {
        const uint8_t* bytes = row + static_cast<std::size_t>(i) * rowBytes;
        if (!asTheyStand) {
            session->rows.expand(shape, bytes, session->samples.data());
            bytes = session->samples.data();
        }
        if (!session->writer->writeRow(bytes)) {
            session->failure = {displayName(*session->output, "standard output"),
                                session->writer->error()};
            return HostStatusOutputFailed;
        }
    }
    // Moved on by whole blocks: after rows 0 to 7 have been written, only index 8 is accepted.
    session->nextRow += rowCount;
    if (session->progress != nullptr) session->progress->update(session->nextRow);
    return ZvStatusOk;
}

// Runs the loader with a bitmap that has dimensions but no storage, then frees the palette and
// finishes the file. Success needs a good status, every row delivered and a writer in place.
bool streamIntoFile(const ModuleBinding& module, const std::string& path, uint32_t readBufferSize,
                    const FileInfo& identified, StreamSession& session, Failure& failure) {
    FileInfo info = identified;
    HostBitmap& bitmap = session.anchor.bitmap;
    session.anchor.owner = &session;
    // The host holds no storage: bit 0 of flags tells the loader that the
    // bitmap is prepared, and each row goes to the output from the callback.
    bitmap.flags = ZV_BITMAP_ALLOCATED;
    bitmap.width = info.width;
    bitmap.height = info.height;
    bitmap.bitsPerPixel = info.bitsPerPixel;

    LoadRequest request{};
    request.fileName = path.c_str();
    request.bitmap = &bitmap;
    request.rowCallback = onStreamRow;
    request.readBufferSize = readBufferSize;
    request.fileInfo = &info;
    const int32_t status = module.load(&request);
    // A picture with no rows never reaches the callback, so its output is created here. That step
    // reads the palette and so has to come before the palette is freed.
    const bool loaded = status == ZvStatusOk && session.nextRow == bitmap.height &&
                        (session.writer != nullptr || session.startWriting());
    if (bitmap.palette != 0) coreFreePalette(bitmap.palette);
    bitmap.palette = 0;
    if (!loaded) {
        // When the output failed, the loader's status only echoes the callback's refusal, so the
        // session's own reason is preferred.
        if (!session.failure.file.empty()) {
            failure = session.failure;
        } else if (status != ZvStatusOk) {
            failure = {path, statusReason(status)};
        } else {
            failure = {path, "the module delivered " + std::to_string(session.nextRow) + " of " +
                                 std::to_string(bitmap.height) + " rows"};
        }
        return false;
    }
    return finishOutput(*session.writer, session.out, *session.output, failure);
}

}  // namespace

// Identifies the file once and passes the result on, so neither road opens it again just for that.
// The summary is filled in before the load and keeps those values if the load fails.
bool loadIntoFile(const ModuleBinding& module, const std::string& path, uint32_t readBufferSize,
                  std::optional<FileFormat> format, const std::string& output, bool plain,
                  bool showProgress, LoadSummary& summary, Failure& failure) {
    FileInfo info{};
    const int32_t status = identifyFile(module, path, info);
    if (status != ZvStatusOk) {
        failure = {path, statusReason(status)};
        return false;
    }
    summary = {info.width, info.height, info.bitsPerPixel};
    // Raster files are streamed without holding the picture, which needs rows from the top down.
    // Other formats go through LoadedImage, which accepts blocks in any order at the cost of
    // memory for the whole bitmap.
    if (info.format == EpsFormatRaster) {
        StreamSession session;
        session.path = &path;
        session.output = &output;
        session.format = format;
        session.plain = plain;
        Progress progress(path, info.height, "rows");
        if (showProgress) session.progress = &progress;
        const bool done = streamIntoFile(module, path, readBufferSize, info, session, failure);
        progress.finish();
        return done;
    }
    LoadedImage image;
    if (!image.load(module, path, info, readBufferSize, showProgress, failure)) return false;
    const ImageShape& shape = image.shape();
    // The bitmap that was really delivered now replaces the figures from identification.
    summary = {shape.width, shape.height, image.info().bitsPerPixel};
    return writeImage(image, format.value_or(naturalFormat(shape.layout)), output, plain, failure);
}

}  // namespace zveps
