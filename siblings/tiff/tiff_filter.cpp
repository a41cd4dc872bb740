// ZVFTIF.DLL's entry points: the host's records in, the libtiff reader
// behind them.
#include "sibling_support.h"
#include "tiff_reader.h"

using zv::sibling::KernelFile;

extern "C" {

// Every failure comes back as the same not-recognised status, and fileInfo is filled only once
// describeTiff has succeeded.
ZV_FILTER_EXPORT int32_t ZVAPI fltInfo(InfoRequest* request) {
    if (request == nullptr || request->fileInfo == nullptr) return ZvStatusNotRecognised;
    KernelFile file;
    file.borrow(request->handle);
    // The reader checks strip offsets and lengths against the file's size, so measuring has to
    // come first.
    if (!file.measure()) return ZvStatusNotRecognised;
    zv::tiff::TiffPicture picture;
    if (zv::tiff::describeTiff(file, picture) != ZvStatusOk) return ZvStatusNotRecognised;
    char scratch[ZV_COMPRESSION_SIZE];
    zv::sibling::describe(request->fileInfo, picture.width, picture.height, picture.bitsPerPixel,
                          zv::tiff::compressionName(picture.compression, scratch));
    return ZvStatusOk;
}

// Unlike fltInfo, this opens the file by name and passes the reader's own status on, so a file
// that ends early reports ZvStatusTruncated.
ZV_FILTER_EXPORT int32_t ZVAPI fltLoad(LoadRequest* request) {
    if (request == nullptr) return ZvStatusNotOpened;
    if (!zv::sibling::usableLoadRequest(request)) return ZvStatusUnsupported;
    KernelFile file;
    if (!file.open(request->fileName)) return ZvStatusNotOpened;
    if (!file.measure()) return ZvStatusBadPreview;
    return zv::tiff::loadTiff(file, request);
}

}  // extern "C"
