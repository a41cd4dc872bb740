// What the module's start-up and shut-down make and release: the sibling
// preview filters bound from the module's own directory, the thread-local
// slot that gives each thread its own PreviewRedirect, and the shared
// fallback record.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include <zvfeps/host_records.h>
#include <zvfeps/zvcore.h>

#include "winapi.h"

namespace zv {

// The per-thread record of a preview call: which handle the sibling reads,
// where the preview section lies, and the three routine slots exchanged with
// the kernel. The slots hold routine addresses, so they are pointer-sized on
// 64-bit builds.
struct PreviewRedirect {
    int32_t handle;
    uint32_t sectionLength;
    uint32_t sectionBase;
    CoreRoutine openSlot;
    CoreRoutine seekSlot;
    CoreRoutine closeSlot;
};
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(PreviewRedirect) == 24, "six 32-bit fields");
#endif

// One sibling filter module and the two entry points taken from it.
struct SiblingFilter {
    HMODULE module;
    FltInfoRoutine info;
    FltLoadRoutine load;
};

// Module-wide writable state. The bindings and the count change only during
// process attach and detach, which the system runs one at a time.
struct ModuleState {
    int32_t attachCount;
    SiblingFilter tiff;
    SiblingFilter wmf;
    // Atomic because a module that was never attached (or whose slot is gone)
    // takes its slot lazily on whichever thread first needs a record.
    std::atomic<int32_t> previewSlot;
};

ModuleState& moduleState();

// Size of the buffer that receives the module's own path.
inline constexpr std::size_t kModulePathSize = 512;
inline constexpr char kTiffSiblingName[] = "ZVFTIF.DLL";
inline constexpr char kWmfSiblingName[] = "ZVFWMF.DLL";

// Where the file name of a module path begins: past the last colon, then
// past the last backslash after it, then past the last forward slash after
// that; 0 when there is no separator.
std::size_t fileNameOffset(const char* path);

// Puts name in place of the file name of the path in buffer (which holds
// kModulePathSize bytes), keeping the directory part. False, with buffer
// unchanged, when the result would not fit.
bool replaceFileName(char* buffer, std::size_t nameOffset, const char* name);

void loadSiblingFilters(HMODULE module);
void freeSiblingFilters();

// True when the calling thread's record was made and stored.
bool createPreviewRecord(bool newSlot);
void releasePreviewRecord(bool processDetach);

// The calling thread's record, made on first use; the shared fallback when
// none can be made. Never null.
PreviewRedirect* previewRecord();

// The record a preview call on this thread filled: the thread's own, or the
// shared fallback when it has none. Never makes a record, so the replacement
// file routines cannot land on a fresh, empty one in the middle of a call.
PreviewRedirect* activePreviewRecord();

// Called on the thread whose record was just made, so that the platform layer
// can arrange that thread's detach. Null where the system itself reports
// thread detach.
using ThreadRecordHook = void (*)();
void setThreadRecordHook(ThreadRecordHook hook);

}  // namespace zv
