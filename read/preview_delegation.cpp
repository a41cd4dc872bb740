// Binary-header EPS files are described and loaded through their TIFF or WMF
// preview by a sibling filter. While the sibling runs, the kernel's open,
// seek and close are replaced on this thread so that the preview section
// looks to the sibling like a file of its own; its reads go to the real file.
#include "preview_delegation.h"

#include <cstdint>

#include <zvfeps/eps_binary_header.h>
#include <zvfeps/zvcore.h>

#include "identify.h"
#include "scope_guard.h"
#include "sibling_binding.h"

namespace zv {

namespace {

struct Section {
    uint32_t base;
    uint32_t length;
};

Section sectionAt(const uint8_t* header, int offsetField, int lengthField) {
    return {epsHeaderField(header, offsetField), epsHeaderField(header, lengthField)};
}

// Section offsets and lengths come from the file unchecked, so positions are
// formed in 64 bits. One that a 32-bit seek cannot express is handed on as
// -1, which the kernel refuses, rather than wrapped onto some other byte.
int32_t toSeekValue(int64_t value) {
    return value >= INT32_MIN && value <= INT32_MAX ? static_cast<int32_t>(value) : -1;
}

CoreRoutine asRoutine(auto routine) { return reinterpret_cast<CoreRoutine>(routine); }

// Fills the calling thread's record for one preview call and puts the
// replacements in force.
PreviewRedirect* installRedirect(int32_t handle, Section section) {
    PreviewRedirect* record = previewRecord();
    record->handle = handle;
    record->sectionLength = section.length;
    record->sectionBase = section.base;
    record->openSlot = asRoutine(previewOpen);
    record->seekSlot = asRoutine(previewSeek);
    record->closeSlot = asRoutine(previewClose);
    coreExchangeIoRoutines(&record->openSlot, nullptr, nullptr, &record->seekSlot,
                           &record->closeSlot, nullptr, nullptr, nullptr, nullptr, nullptr);
    return record;
}

// The second exchange with the same slots puts the kernel's routines back.
void removeRedirect(PreviewRedirect* record) {
    coreExchangeIoRoutines(&record->openSlot, nullptr, nullptr, &record->seekSlot,
                           &record->closeSlot, nullptr, nullptr, nullptr, nullptr, nullptr);
}

int32_t kernelSeek(const PreviewRedirect* record, int32_t position, int32_t origin,
                   uint32_t passThrough) {
    return reinterpret_cast<CoreSeekRoutine>(record->seekSlot)(record->handle, position, origin,
                                                               passThrough);
}

}  // namespace

int32_t ZVAPI previewOpen(const char* /*fileName*/, int32_t /*openFlags*/, int32_t /*mode*/,
                          uint32_t passThrough) {
    const PreviewRedirect* record = activePreviewRecord();
    kernelSeek(record, toSeekValue(record->sectionBase), CORE_SEEK_SET, passThrough);
    return record->handle;
}

int32_t ZVAPI previewSeek(int32_t /*handle*/, int32_t offset, int32_t origin,
                          uint32_t passThrough) {
    const PreviewRedirect* record = activePreviewRecord();
    const int64_t base = record->sectionBase;
    int32_t position = offset;
    if (origin == CORE_SEEK_SET) {
        position = toSeekValue(base + offset);
    } else if (origin == CORE_SEEK_END) {
        position = toSeekValue(base + record->sectionLength + offset);
        origin = CORE_SEEK_SET;
    }
    const int32_t result = kernelSeek(record, position, origin, passThrough);
    return toSeekValue(int64_t{result} - base);
}

int32_t ZVAPI previewClose(int32_t /*handle*/, uint32_t /*passThrough*/) {
    // The handle is the host's (under fltInfo) or the module's (under
    // fltLoad); its owner closes it once the sibling has returned.
    return 0;
}

int32_t previewInfo(InfoRequest* request, const uint8_t* header) {
    const ModuleState& module = moduleState();
    Section section{};
    FltInfoRoutine sibling = nullptr;
    int32_t format = 0;
    // The TIFF section wins whenever it is named, even if its sibling then
    // rejects the file.
    if (epsHeaderField(header, EPS_HEADER_TIFF_OFFSET) != 0) {
        section = sectionAt(header, EPS_HEADER_TIFF_OFFSET, EPS_HEADER_TIFF_LENGTH);
        sibling = module.tiff.info;
        format = EpsFormatTiffPreview;
    } else if (epsHeaderField(header, EPS_HEADER_WMF_OFFSET) != 0) {
        section = sectionAt(header, EPS_HEADER_WMF_OFFSET, EPS_HEADER_WMF_LENGTH);
        sibling = module.wmf.info;
        format = EpsFormatWmfPreview;
    } else {
        return ZvStatusNotRecognised;
    }

    int32_t result = ZvStatusNotRecognised;
    {
        PreviewRedirect* record = installRedirect(request->handle, section);
        const ScopeGuard restore([record] { removeRedirect(record); });
        // The file still stands at byte 30, where the header read left it.
        if (sibling != nullptr) result = sibling(request);
    }
    if (result != ZvStatusOk) return ZvStatusNotRecognised;
    request->fileInfo->format = format;
    return ZvStatusOk;
}

int32_t previewLoad(LoadRequest* request, int32_t format) {
    const ModuleState& module = moduleState();
    const bool tiff = format == EpsFormatTiffPreview;
    const FltLoadRoutine sibling = tiff ? module.tiff.load : module.wmf.load;
    if (sibling == nullptr) return ZvStatusNoPreviewLoader;

    const int32_t handle = coreOpenFile(request->fileName, CORE_OPEN_READ, CORE_MODE_READ);
    if (handle < 0) return ZvStatusNotOpened;
    const ScopeGuard close([handle] { coreCloseFile(handle); });

    // The host's fileInfo chose the section; the magic is not looked at again.
    uint8_t header[EPS_BINARY_HEADER_SIZE];
    if (coreReadFile(handle, header, EPS_BINARY_HEADER_SIZE) != EPS_BINARY_HEADER_SIZE) {
        return ZvStatusShortPreviewHeader;
    }
    const Section section = tiff ? sectionAt(header, EPS_HEADER_TIFF_OFFSET, EPS_HEADER_TIFF_LENGTH)
                                 : sectionAt(header, EPS_HEADER_WMF_OFFSET, EPS_HEADER_WMF_LENGTH);

    // Declared after the close, so it runs first: the handle must go to the
    // kernel's own close, not to the replacement that leaves it open.
    PreviewRedirect* record = installRedirect(handle, section);
    const ScopeGuard restore([record] { removeRedirect(record); });
    return sibling(request);
}

}  // namespace zv
