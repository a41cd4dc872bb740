// The sibling bindings, the thread-local slot and the per-thread preview
// records that attach and detach make and release.
#include "sibling_binding.h"

#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "module_heap.h"

namespace zv {

namespace {

constinit ModuleState state{0, {}, {}, -1};

// Shared by every thread that has no record of its own. It takes no lock: it
// is used only when no record can be made (no slot or no memory), and two
// threads that both land here share one section, which a lock would not cure.
constinit PreviewRedirect fallbackRecord{};

constinit std::atomic<ThreadRecordHook> threadRecordHook{nullptr};

// Every record made and not yet freed, so that the detach that gives the slot
// back also frees the records of threads that are still running: those never
// reach a thread detach of this module once it is unloaded, and their blocks
// would stay on the host's heap for good. The record comes first, so the
// slot's pointer is the entry's. Records are added on any thread; only
// detaches, which the system runs one at a time, take them out.
struct RecordEntry {
    PreviewRedirect record;
    RecordEntry* next;
};
constinit std::atomic<RecordEntry*> liveRecords{nullptr};

void listRecord(RecordEntry* entry) {
    entry->next = liveRecords.load(std::memory_order_relaxed);
    while (!liveRecords.compare_exchange_weak(entry->next, entry, std::memory_order_release,
                                              std::memory_order_relaxed)) {
    }
}

// Records are added only at the head, so an entry that is no longer the head
// has its predecessor behind the head, and no one but this detach changes a
// listed entry's link.
void unlistRecord(RecordEntry* entry) {
    RecordEntry* expected = entry;
    if (liveRecords.compare_exchange_strong(expected, entry->next, std::memory_order_acq_rel)) {
        return;
    }
    for (RecordEntry* at = liveRecords.load(std::memory_order_acquire); at != nullptr;
         at = at->next) {
        if (at->next == entry) {
            at->next = entry->next;
            return;
        }
    }
}

void freeListedRecords() {
    RecordEntry* entry = liveRecords.exchange(nullptr, std::memory_order_acq_rel);
    while (entry != nullptr) {
        RecordEntry* const next = entry->next;
        moduleFree(entry);
        entry = next;
    }
}

// Fail critical errors without a message, and show no box for a file that
// cannot be opened, while a sibling loads.
constexpr UINT kSiblingErrorMode = SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX;
// Module handles below this value are the system's error codes, not modules.
constexpr std::uintptr_t kSmallestModuleHandle = 32;

// Loads one sibling from the path in buffer and takes its two entry points.
// False when it could not be loaded.
bool bindSibling(const char* path, SiblingFilter& sibling) {
    const UINT previousMode = SetErrorMode(kSiblingErrorMode);
    HMODULE module = LoadLibraryA(path);
    SetErrorMode(previousMode);
    if (reinterpret_cast<std::uintptr_t>(module) < kSmallestModuleHandle) {
        sibling.module = nullptr;
        return false;
    }
    sibling.module = module;
    sibling.info = reinterpret_cast<FltInfoRoutine>(GetProcAddress(module, "fltInfo"));
    sibling.load = reinterpret_cast<FltLoadRoutine>(GetProcAddress(module, "fltLoad"));
    return true;
}

void unbindSibling(SiblingFilter& sibling) {
    if (sibling.module == nullptr) return;
    FreeLibrary(sibling.module);
    sibling = {};
}

}  // namespace

ModuleState& moduleState() { return state; }

std::size_t fileNameOffset(const char* path) {
    std::size_t start = 0;
    for (const char separator : {':', '\\', '/'}) {
        const char* last = std::strrchr(path + start, separator);
        if (last != nullptr) start = static_cast<std::size_t>(last - path) + 1;
    }
    return start;
}

bool replaceFileName(char* buffer, std::size_t nameOffset, const char* name) {
    const std::size_t nameSize = std::strlen(name) + 1;
    // A longer path would be cut short or run past the buffer; either could
    // load some other file than the sibling beside the module.
    if (nameOffset >= kModulePathSize || nameSize > kModulePathSize - nameOffset) return false;
    std::memcpy(buffer + nameOffset, name, nameSize);
    return true;
}

void loadSiblingFilters(HMODULE module) {
    char path[kModulePathSize] = {};
    const DWORD length = GetModuleFileNameA(module, path, kModulePathSize);
    // Without the module's own path, or with a truncated one, there is no
    // directory to look in; a bare name would be searched for elsewhere.
    if (length == 0 || length >= kModulePathSize) return;
    const std::size_t nameOffset = fileNameOffset(path);

    // The WMF sibling is bound only beside a TIFF sibling.
    if (!replaceFileName(path, nameOffset, kTiffSiblingName)) return;
    if (!bindSibling(path, state.tiff)) return;
    if (!replaceFileName(path, nameOffset, kWmfSiblingName)) return;
    bindSibling(path, state.wmf);
}

void freeSiblingFilters() {
    unbindSibling(state.tiff);
    unbindSibling(state.wmf);
}

bool createPreviewRecord(bool newSlot) {
    if (newSlot) {
        state.previewSlot.store(coreTlsAlloc(), std::memory_order_release);
    } else if (state.previewSlot.load(std::memory_order_acquire) == -1) {
        // Two threads of a module without a slot may get here at once: one
        // slot wins and the other is handed back.
        const int32_t fresh = coreTlsAlloc();
        int32_t expected = -1;
        if (fresh != -1 && !state.previewSlot.compare_exchange_strong(expected, fresh,
                                                                      std::memory_order_acq_rel)) {
            coreTlsFree(fresh);
        }
    }
    const int32_t slot = state.previewSlot.load(std::memory_order_acquire);
    if (slot == -1) return false;

    auto* entry = static_cast<RecordEntry*>(moduleAllocZeroed(sizeof(RecordEntry)));
    if (entry == nullptr) return false;
    listRecord(entry);
    coreTlsSetValue(slot, &entry->record);
    if (const ThreadRecordHook hook = threadRecordHook.load(std::memory_order_acquire)) hook();
    return true;
}

void releasePreviewRecord(bool processDetach) {
    const int32_t slot = state.previewSlot.load(std::memory_order_acquire);
    if (slot == -1) return;
    if (void* record = coreTlsGetValue(slot)) {
        auto* entry = static_cast<RecordEntry*>(record);
        unlistRecord(entry);
        moduleFree(entry);
        // The thread may go on running (the one that unloads the module, or
        // one whose detach came before the process detach), so the slot must
        // not keep pointing at the freed record.
        coreTlsSetValue(slot, nullptr);
    }
    if (processDetach) {
        // Once the slot is gone no thread can reach its record again.
        freeListedRecords();
        coreTlsFree(slot);
        state.previewSlot.store(-1, std::memory_order_release);
    }
}

PreviewRedirect* previewRecord() {
    if (PreviewRedirect* own = activePreviewRecord(); own != &fallbackRecord) return own;
    if (createPreviewRecord(false)) {
        auto* created = static_cast<PreviewRedirect*>(
            coreTlsGetValue(state.previewSlot.load(std::memory_order_acquire)));
        if (created != nullptr) return created;
    }
    return &fallbackRecord;
}

PreviewRedirect* activePreviewRecord() {
    auto* own = static_cast<PreviewRedirect*>(
        coreTlsGetValue(state.previewSlot.load(std::memory_order_acquire)));
    return own != nullptr ? own : &fallbackRecord;
}

void setThreadRecordHook(ThreadRecordHook hook) {
    threadRecordHook.store(hook, std::memory_order_release);
}

}  // namespace zv
