// The system's entry into the module: attach looks up the kernel's optional
// services, binds the siblings and gives the attaching thread its preview
// record, detach hands everything back.
#include "dll_main.h"

#include "kernel_binding.h"
#include "sibling_binding.h"

extern "C" ZVFEPS_API BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID /*reserved*/) {
    zv::ModuleState& state = zv::moduleState();
    switch (reason) {
        case DLL_PROCESS_ATTACH:
            // Without a record for the attaching thread the load fails, and
            // nothing else is done.
            if (!zv::createPreviewRecord(true)) return 0;
            if (state.attachCount == 0) {
                zv::bindKernelServices();
                zv::loadSiblingFilters(module);
            }
            ++state.attachCount;
            return 1;
        case DLL_PROCESS_DETACH:
            if (--state.attachCount == 0) {
                zv::freeSiblingFilters();
                zv::unbindKernelServices();
            }
            zv::releasePreviewRecord(true);
            return 1;
        case DLL_THREAD_DETACH:
            zv::releasePreviewRecord(false);
            return 1;
        default:
            // Thread attach makes no record: a thread gets one when it first
            // reads a preview.
            return 1;
    }
}
