#pragma once

#include <cstdint>

#include <zvfeps/host_records.h>

namespace zv {

// The preview road of fltInfo, entered once the 30 header bytes at byte 0
// matched the binary-header magic. Returns 1 or 0.
int32_t previewInfo(InfoRequest* request, const uint8_t* header);

// fltLoad for formats 63 (TIFF preview) and 64 (WMF preview).
int32_t previewLoad(LoadRequest* request, int32_t format);

// The file routines put in the kernel's place while a sibling reads a
// preview. They make the section of the calling thread's record look like a
// file of its own that starts at byte 0.
int32_t ZVAPI previewOpen(const char* fileName, int32_t openFlags, int32_t mode,
                          uint32_t passThrough);
int32_t ZVAPI previewSeek(int32_t handle, int32_t offset, int32_t origin, uint32_t passThrough);
int32_t ZVAPI previewClose(int32_t handle, uint32_t passThrough);

}  // namespace zv
