// libtiff's entry points that the TIFF reader calls, in one table. On
// Windows libtiff is linked into the DLL and the table names its functions;
// on Linux the library is loaded when the filter first reads a TIFF, so
// that a process that never meets a TIFF preview never loads libtiff and
// its codec libraries.
#pragma once

#include <tiffio.h>

namespace zv::tiff {

// Each entry point, by its name without the TIFF prefix.
// clang-format off
#define ZV_LIBTIFF_ENTRIES(X) \
    X(ClientOpenExt) \
    X(Close) \
    X(ComputeStrip) \
    X(ComputeTile) \
    X(GetField) \
    X(GetFieldDefaulted) \
    X(GetStrileByteCountWithErr) \
    X(GetStrileOffsetWithErr) \
    X(IsCODECConfigured) \
    X(IsTiled) \
    X(NumberOfStrips) \
    X(NumberOfTiles) \
    X(OpenOptionsAlloc) \
    X(OpenOptionsFree) \
    X(OpenOptionsSetErrorHandlerExtR) \
    X(OpenOptionsSetMaxSingleMemAlloc) \
    X(OpenOptionsSetWarningHandlerExtR) \
    X(ReadEncodedStrip) \
    X(ReadEncodedTile) \
    X(ReadScanline) \
    X(ScanlineSize64) \
    X(SetErrorHandler) \
    X(SetField) \
    X(SetWarningHandler) \
    X(StripSize) \
    X(TileSize)
// clang-format on

struct Libtiff {
// A member's name cannot stand in parentheses.
// NOLINTNEXTLINE(bugprone-macro-parentheses)
#define ZV_LIBTIFF_MEMBER(name) decltype(&::TIFF##name) name = nullptr;
    ZV_LIBTIFF_ENTRIES(ZV_LIBTIFF_MEMBER)
#undef ZV_LIBTIFF_MEMBER
};

// The table, every entry set; null when libtiff cannot be loaded or lacks
// one of them. Safe to call from any number of threads at once.
const Libtiff* libtiff();

}  // namespace zv::tiff
