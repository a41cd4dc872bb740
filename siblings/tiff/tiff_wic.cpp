// The TIFF reader over the system's imaging component (the Windows build).
// The component is bound by name at the start of each call and let go at its
// end, so that the filter keeps no module, object or thread of it between
// calls, and links nothing beyond the system's kernel. Its TIFF decoder reads
// through a stream whose every read goes through the kernel, so the module's
// redirection reaches it.
//
// The decoder gives samples in its own pixel formats; the conversion to the
// host's rows is the one every build shares. Bands follow the file's strips
// or rows of tiles, so that each is decoded once.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <wincodec.h>
#include <wincodecsdk.h>
#include <windows.h>

#include <cstring>

#include "tiff_reader.h"
#include "tiff_samples.h"

namespace zv::tiff {

namespace {

using CreateFactoryRoutine = HRESULT(WINAPI*)(UINT, IWICImagingFactory**);
using GetClassObjectRoutine = HRESULT(WINAPI*)(REFCLSID, REFIID, void**);
using PropVariantClearRoutine = HRESULT(WINAPI*)(PROPVARIANT*);

// Rows of a strip decoded at once: the decoder keeps the strip it decoded
// last, so a band shorter than a long strip decodes it no more often; a row
// of tiles is always taken whole.
constexpr Size64 kStripBandBytes = Size64{4} * 1024 * 1024;
// LoadLibraryExA's LOAD_LIBRARY_SEARCH_SYSTEM32, which older headers lack.
constexpr DWORD kSearchSystemDirectory = 0x00000800;
// Entries of a palette the host takes.
constexpr UINT kMaxPaletteColours = 256;

// The imaging component and the one routine of the system's object library
// that reading its metadata needs.
class Codecs {
public:
    Codecs() = default;
    Codecs(const Codecs&) = delete;
    Codecs& operator=(const Codecs&) = delete;
    ~Codecs() {
        if (objects_ != nullptr) FreeLibrary(objects_);
        if (codecs_ != nullptr) FreeLibrary(codecs_);
    }

    bool bind() {
        // From the system's own directory only, never from the host's or
        // the working directory, where another file of the name could lie.
        codecs_ = LoadLibraryExA("windowscodecs.dll", nullptr, kSearchSystemDirectory);
        objects_ = LoadLibraryExA("ole32.dll", nullptr, kSearchSystemDirectory);
        if (codecs_ == nullptr || objects_ == nullptr) return false;
        createFactory = reinterpret_cast<CreateFactoryRoutine>(
            reinterpret_cast<void*>(GetProcAddress(codecs_, "WICCreateImagingFactory_Proxy")));
        getClassObject = reinterpret_cast<GetClassObjectRoutine>(
            reinterpret_cast<void*>(GetProcAddress(codecs_, "DllGetClassObject")));
        clearValue = reinterpret_cast<PropVariantClearRoutine>(
            reinterpret_cast<void*>(GetProcAddress(objects_, "PropVariantClear")));
        return createFactory != nullptr && getClassObject != nullptr && clearValue != nullptr;
    }

    CreateFactoryRoutine createFactory = nullptr;
    GetClassObjectRoutine getClassObject = nullptr;
    PropVariantClearRoutine clearValue = nullptr;

private:
    HMODULE codecs_ = nullptr;
    HMODULE objects_ = nullptr;
};

// One reference to an object of the component, released on every return.
template <class T>
class Ref {
public:
    Ref() = default;
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    ~Ref() {
        if (object_ != nullptr) object_->Release();
    }
    T** out() { return &object_; }
    T* operator->() const { return object_; }
    T* get() const { return object_; }

private:
    T* object_ = nullptr;
};

// The file as the decoder reads it: a stream over the kernel's file whose
// reads never pass the file's end. It lives on the caller's stack and
// outlives every object that holds it.
class KernelStream final : public IStream {
public:
    explicit KernelStream(KernelFile& file) : file_(file) {}
    KernelStream(const KernelStream&) = delete;
    KernelStream& operator=(const KernelStream&) = delete;
    virtual ~KernelStream() = default;

    bool shortRead() const { return shortRead_; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** object) override {
        if (object == nullptr) return E_POINTER;
        if (IsEqualIID(id, IID_IUnknown) || IsEqualIID(id, IID_ISequentialStream) ||
            IsEqualIID(id, IID_IStream)) {
            *object = this;
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override { return --references_; }

    HRESULT STDMETHODCALLTYPE Read(void* to, ULONG count, ULONG* read) override {
        if (read != nullptr) *read = 0;
        if (to == nullptr) return STG_E_INVALIDPOINTER;
        if (count == 0) return S_OK;
        const int64_t got = file_.readSome(position_, to, count);
        if (got < 0) return STG_E_READFAULT;
        // Only a read the file's size promised, and that came up short,
        // means the data ended early; the decoder reading past the end is
        // its own error.
        const Size64 promised = position_ >= file_.size() ? 0 : file_.size() - position_;
        const Size64 asked = count < promised ? count : promised;
        if (static_cast<Size64>(got) < asked) shortRead_ = true;
        position_ += static_cast<Size64>(got);
        if (read != nullptr) *read = static_cast<ULONG>(got);
        return static_cast<Size64>(got) == count ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Write(const void*, ULONG, ULONG*) override {
        return STG_E_ACCESSDENIED;
    }
    HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin,
                                   ULARGE_INTEGER* position) override {
        int64_t target = move.QuadPart;
        if (origin == STREAM_SEEK_CUR) target += static_cast<int64_t>(position_);
        if (origin == STREAM_SEEK_END) target += static_cast<int64_t>(file_.size());
        if (origin > STREAM_SEEK_END) return STG_E_INVALIDFUNCTION;
        // Nothing of the file lies beyond its end.
        if (target < 0 || static_cast<Size64>(target) > file_.size()) {
            return STG_E_INVALIDFUNCTION;
        }
        position_ = static_cast<Size64>(target);
        if (position != nullptr) position->QuadPart = position_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*,
                                     ULARGE_INTEGER*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Revert() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD) override {
        if (stat == nullptr) return STG_E_INVALIDPOINTER;
        std::memset(stat, 0, sizeof *stat);
        stat->type = STGTY_STREAM;
        stat->cbSize.QuadPart = file_.size();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(IStream**) override { return E_NOTIMPL; }

private:
    KernelFile& file_;
    Size64 position_ = 0;
    ULONG references_ = 1;
    bool shortRead_ = false;
};

// The first image's directory, as the component's metadata reader of it
// gives its tags: unsigned values, single or many. The tags are asked of
// that reader directly: wine's query language over it dereferences a
// reader that could not be made for a damaged directory.
class Tags {
public:
    Tags(const Codecs& codecs, IWICMetadataReader* reader) : codecs_(codecs), reader_(reader) {}

    // Each value of the tag, to visit(index, value); false when the tag is
    // absent or not an unsigned integer.
    template <class Visit>
    bool each(uint16_t tag, Visit visit) const {
        PROPVARIANT id;
        PropVariantInit(&id);
        id.vt = VT_UI2;
        id.uiVal = tag;
        PROPVARIANT value;
        PropVariantInit(&value);
        if (FAILED(reader_->GetValue(nullptr, &id, &value))) return false;
        bool known = true;
        switch (value.vt) {
            case VT_UI1:
                visit(0, value.bVal);
                break;
            case VT_UI2:
                visit(0, value.uiVal);
                break;
            case VT_UI4:
                visit(0, value.ulVal);
                break;
            case VT_UI8:
                visit(0, value.uhVal.QuadPart);
                break;
            case VT_VECTOR | VT_UI2:
                for (ULONG i = 0; i < value.caui.cElems; ++i) visit(i, value.caui.pElems[i]);
                break;
            case VT_VECTOR | VT_UI4:
                for (ULONG i = 0; i < value.caul.cElems; ++i) visit(i, value.caul.pElems[i]);
                break;
            case VT_VECTOR | VT_UI8:
                for (ULONG i = 0; i < value.cauh.cElems; ++i) {
                    visit(i, value.cauh.pElems[i].QuadPart);
                }
                break;
            default:
                known = false;
        }
        codecs_.clearValue(&value);
        return known;
    }

    // The tag's first value, or fallback when it is absent.
    uint64_t first(uint16_t tag, uint64_t fallback) const {
        uint64_t found = fallback;
        each(tag, [&](ULONG index, uint64_t value) {
            if (index == 0) found = value;
        });
        return found;
    }

private:
    const Codecs& codecs_;
    IWICMetadataReader* reader_;
};

// The TIFF tags the filter asks for.
constexpr uint16_t kTagCompression = 259;
constexpr uint16_t kTagPhotometric = 262;
constexpr uint16_t kTagStripOffsets = 273;
constexpr uint16_t kTagRowsPerStrip = 278;
constexpr uint16_t kTagStripByteCounts = 279;
constexpr uint16_t kTagTileWidth = 322;
constexpr uint16_t kTagTileLength = 323;
constexpr uint16_t kTagTileOffsets = 324;
constexpr uint16_t kTagTileByteCounts = 325;

struct Format {
    const GUID* id;
    SampleLayout layout;
};

// The decoder's pixel formats the filter takes, as decoded samples.
const Format kFormats[] = {
    {&GUID_WICPixelFormatBlackWhite, {Colour::Grey, 1, 1, false, false}},
    {&GUID_WICPixelFormat2bppGray, {Colour::Grey, 2, 1, false, false}},
    {&GUID_WICPixelFormat4bppGray, {Colour::Grey, 4, 1, false, false}},
    {&GUID_WICPixelFormat8bppGray, {Colour::Grey, 8, 1, false, false}},
    {&GUID_WICPixelFormat16bppGray, {Colour::Grey, 16, 1, false, false}},
    {&GUID_WICPixelFormat1bppIndexed, {Colour::Palette, 1, 1, false, false}},
    {&GUID_WICPixelFormat2bppIndexed, {Colour::Palette, 2, 1, false, false}},
    {&GUID_WICPixelFormat4bppIndexed, {Colour::Palette, 4, 1, false, false}},
    {&GUID_WICPixelFormat8bppIndexed, {Colour::Palette, 8, 1, false, false}},
    {&GUID_WICPixelFormat24bppBGR, {Colour::Rgb, 8, 3, false, true}},
    {&GUID_WICPixelFormat24bppRGB, {Colour::Rgb, 8, 3, false, false}},
    {&GUID_WICPixelFormat32bppBGR, {Colour::Rgb, 8, 4, false, true}},
    {&GUID_WICPixelFormat32bppBGRA, {Colour::Rgb, 8, 4, false, true}},
    {&GUID_WICPixelFormat32bppPBGRA, {Colour::Rgb, 8, 4, false, true}},
    {&GUID_WICPixelFormat32bppRGBA, {Colour::Rgb, 8, 4, false, false}},
    {&GUID_WICPixelFormat32bppPRGBA, {Colour::Rgb, 8, 4, false, false}},
    {&GUID_WICPixelFormat48bppRGB, {Colour::Rgb, 16, 3, false, false}},
    {&GUID_WICPixelFormat48bppBGR, {Colour::Rgb, 16, 3, false, true}},
    {&GUID_WICPixelFormat64bppRGBA, {Colour::Rgb, 16, 4, false, false}},
    {&GUID_WICPixelFormat64bppPRGBA, {Colour::Rgb, 16, 4, false, false}},
    {&GUID_WICPixelFormat64bppBGRA, {Colour::Rgb, 16, 4, false, true}},
    {&GUID_WICPixelFormat32bppCMYK, {Colour::Cmyk, 8, 4, false, false}},
    {&GUID_WICPixelFormat64bppCMYK, {Colour::Cmyk, 16, 4, false, false}},
    {&GUID_WICPixelFormat40bppCMYKAlpha, {Colour::Cmyk, 8, 5, false, false}},
    {&GUID_WICPixelFormat80bppCMYKAlpha, {Colour::Cmyk, 16, 5, false, false}},
};

// TIFF's photometric interpretation for grey counted up from white.
constexpr uint64_t kPhotometricMinIsWhite = 0;

// An open first image of the file, with what the filter needs of it.
struct Opened {
    Codecs codecs;
    Ref<IWICImagingFactory> factory;
    Ref<IWICBitmapDecoder> decoder;
    Ref<IWICBitmapFrameDecode> frame;
    Ref<IWICMetadataReader> directory;
    TiffPicture picture;
    DecodedPicture decoded;
    // The decoder counts grey up from black whatever the file says; such
    // samples are turned back to the file's own.
    bool inverted = false;
};

// Each of the picture's strips or tiles has an offset and a byte count in
// the metadata, naming bytes inside the file.
bool piecesInside(const Tags& tags, bool tiled, Size64 expected, Size64 fileSize) {
    const uint16_t offsetsTag = tiled ? kTagTileOffsets : kTagStripOffsets;
    const uint16_t countsTag = tiled ? kTagTileByteCounts : kTagStripByteCounts;
    Size64 pieces = 0;
    tags.each(offsetsTag, [&](ULONG, uint64_t) { ++pieces; });
    // A piece without an offset would be read from offset 0, the header.
    if (pieces < expected) return false;
    sibling::HeapBlock offsets;
    const auto bytes = checkedMul(pieces, sizeof(uint64_t));
    if (!bytes || !offsets.allocate(*bytes)) return false;
    auto* offset = reinterpret_cast<uint64_t*>(offsets.data());
    tags.each(offsetsTag, [&](ULONG i, uint64_t value) {
        if (i < pieces) offset[i] = value;
    });
    Size64 counts = 0;
    tags.each(countsTag, [&](ULONG, uint64_t) { ++counts; });
    // Tables of different lengths are not taken by the decoder either: it
    // works the sizes out from the picture, inside the file.
    if (counts != pieces) return true;
    bool inside = true;
    tags.each(countsTag, [&](ULONG i, uint64_t count) {
        if (i < pieces && (offset[i] > fileSize || count > fileSize - offset[i])) inside = false;
        // The header lies at offset 0: no piece of pixels can.
        if (i < pieces && offset[i] == 0 && count != 0) inside = false;
    });
    return inside;
}

int32_t failure(const KernelStream& stream) {
    return stream.shortRead() ? ZvStatusTruncated : ZvStatusBadPreview;
}

int32_t open(KernelFile& file, KernelStream& stream, Opened& image) {
    if (!image.codecs.bind()) return ZvStatusUnsupported;
    if (FAILED(image.codecs.createFactory(WINCODEC_SDK_VERSION, image.factory.out()))) {
        return ZvStatusNoMemory;
    }
    {
        Ref<IClassFactory> maker;
        if (FAILED(image.codecs.getClassObject(CLSID_WICTiffDecoder, IID_IClassFactory,
                                               reinterpret_cast<void**>(maker.out()))) ||
            FAILED(maker->CreateInstance(nullptr, IID_IWICBitmapDecoder,
                                         reinterpret_cast<void**>(image.decoder.out())))) {
            return ZvStatusUnsupported;
        }
    }
    const HRESULT opened = image.decoder->Initialize(&stream, WICDecodeMetadataCacheOnDemand);
    if (opened == WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT) return ZvStatusUnsupported;
    if (FAILED(opened) || FAILED(image.decoder->GetFrame(0, image.frame.out()))) {
        return failure(stream);
    }
    {
        Ref<IWICMetadataBlockReader> blocks;
        UINT count = 0;
        if (FAILED(image.frame->QueryInterface(__uuidof(IWICMetadataBlockReader),
                                               reinterpret_cast<void**>(blocks.out()))) ||
            FAILED(blocks->GetCount(&count)) || count == 0 ||
            FAILED(blocks->GetReaderByIndex(0, image.directory.out())) ||
            image.directory.get() == nullptr) {
            return failure(stream);
        }
    }
    const Tags tags(image.codecs, image.directory.get());

    UINT width = 0;
    UINT height = 0;
    WICPixelFormatGUID format;
    if (FAILED(image.frame->GetSize(&width, &height)) ||
        FAILED(image.frame->GetPixelFormat(&format))) {
        return failure(stream);
    }
    if (width == 0 || height == 0) return ZvStatusBadPreview;
    SampleLayout* layout = nullptr;
    for (const Format& known : kFormats) {
        if (IsEqualGUID(format, *known.id)) {
            image.decoded.layout = known.layout;
            layout = &image.decoded.layout;
        }
    }
    if (layout == nullptr) return ZvStatusUnsupported;
    const int32_t depth = hostDepth(*layout);
    if (depth == 0 || !sibling::fitsHost(width, height, depth)) return ZvStatusUnsupported;
    if (decodedRowBytes(*layout, width) > kMaxDecodedRowBytes) return ZvStatusUnsupported;

    if (layout->colour == Colour::Grey) {
        image.inverted = tags.first(kTagPhotometric, 1) == kPhotometricMinIsWhite;
        layout->whiteIsZero = image.inverted;
        greyPalette(*layout, image.decoded.palette);
    }
    if (layout->colour == Colour::Palette) {
        Ref<IWICPalette> palette;
        WICColor colours[kMaxPaletteColours] = {};
        UINT count = 0;
        if (FAILED(image.factory->CreatePalette(palette.out())) ||
            FAILED(image.frame->CopyPalette(palette.get())) ||
            FAILED(palette->GetColors(kMaxPaletteColours, colours, &count)) || count == 0) {
            return ZvStatusBadPreview;
        }
        image.decoded.palette.count = static_cast<int32_t>(count);
        for (UINT i = 0; i < count; ++i) {
            image.decoded.palette.set(
                static_cast<int32_t>(i), static_cast<uint8_t>(colours[i] >> 16),
                static_cast<uint8_t>(colours[i] >> 8), static_cast<uint8_t>(colours[i]));
        }
    }

    // Every strip or tile must lie inside the file before the decoder reads it.
    const Size64 tileWidth = tags.first(kTagTileWidth, 0);
    const Size64 tileLength = tags.first(kTagTileLength, height);
    const Size64 rowsPerStrip = tags.first(kTagRowsPerStrip, height);
    const bool tiled = tileWidth != 0;
    const auto across = [](Size64 total, Size64 piece) {
        return piece == 0 ? 1 : (total + piece - 1) / piece;
    };
    const Size64 expected = tiled ? across(width, tileWidth) * across(height, tileLength)
                                  : across(height, rowsPerStrip);
    if (!piecesInside(tags, tiled, expected, file.size())) return ZvStatusBadPreview;

    Size64 rows = tileLength;
    if (!tiled) {
        const Size64 capRows = kStripBandBytes / decodedRowBytes(*layout, width);
        rows = rowsPerStrip < capRows ? rowsPerStrip : capRows;
    }
    if (rows == 0) rows = 1;
    image.decoded.bandRows = static_cast<uint32_t>(rows > height ? height : rows);
    image.decoded.width = static_cast<int32_t>(width);
    image.decoded.height = static_cast<int32_t>(height);
    image.picture.width = image.decoded.width;
    image.picture.height = image.decoded.height;
    image.picture.bitsPerPixel = depth;
    image.picture.compression =
        static_cast<uint16_t>(tags.first(kTagCompression, kCompressionNone));
    return ZvStatusOk;
}

class FrameSource final : public BandSource {
public:
    FrameSource(const Opened& image, const KernelStream& stream) : image_(image), stream_(stream) {}
    int32_t decode(uint32_t first, uint32_t rows, uint8_t* to, Size64 stride) override {
        const WICRect band = {0, static_cast<INT>(first), image_.decoded.width,
                              static_cast<INT>(rows)};
        if (FAILED(image_.frame->CopyPixels(&band, static_cast<UINT>(stride),
                                            static_cast<UINT>(stride * rows), to))) {
            return failure(stream_);
        }
        if (image_.inverted) {
            for (Size64 i = 0; i < stride * rows; ++i) to[i] = static_cast<uint8_t>(~to[i]);
        }
        return ZvStatusOk;
    }

private:
    const Opened& image_;
    const KernelStream& stream_;
};

}  // namespace

int32_t describeTiff(KernelFile& file, TiffPicture& picture) {
    KernelStream stream(file);
    Opened image;
    const int32_t status = open(file, stream, image);
    if (status != ZvStatusOk) return status;
    picture = image.picture;
    return ZvStatusOk;
}

int32_t loadTiff(KernelFile& file, LoadRequest* request) {
    KernelStream stream(file);
    Opened image;
    const int32_t status = open(file, stream, image);
    if (status != ZvStatusOk) return status;
    FrameSource source(image, stream);
    return loadBands(image.decoded, source, request);
}

}  // namespace zv::tiff
