// Calls DllMain the way the Windows loader does: process attach when the
// module is loaded, process detach when it is unloaded, thread detach when a
// thread that holds a preview record ends. Thread attach is never reported,
// as the module does nothing with it.
#include <pthread.h>

#include "dll_main.h"
#include "sibling_binding.h"

namespace {

// The module handle on Linux is an address inside the module: the platform
// layer's GetModuleFileNameA turns it back into the module's path.
const char moduleAnchor = 0;

HINSTANCE moduleHandle() { return const_cast<char*>(&moduleAnchor); }

// The system runs a module's entry one call at a time; this lock does the
// same here, so a thread that ends while the module is being unloaded cannot
// detach in the middle of the process detach.
// A POSIX mutex rather than a standard one, whose failure path would tie
// the module to the C++ run-time library.
pthread_mutex_t entryLock = PTHREAD_MUTEX_INITIALIZER;
bool attached = false;

// Holds entryLock for the scope it lives in.
class EntryHold {
public:
    EntryHold() { pthread_mutex_lock(&entryLock); }
    ~EntryHold() { pthread_mutex_unlock(&entryLock); }
    EntryHold(const EntryHold&) = delete;
    EntryHold& operator=(const EntryHold&) = delete;
};

// Thread-specific data with a destructor reports the end of a thread. It is
// used rather than a C++ thread_local object, whose destructor would pin the
// module in memory for as long as the thread lives, so that an unload never
// reached process detach.
pthread_key_t detachKey;
bool detachKeyMade = false;

void threadEnded(void* /*value*/) {
    const EntryHold hold;
    if (attached) DllMain(moduleHandle(), DLL_THREAD_DETACH, nullptr);
}

// Called on a thread whose record was just made: that thread now needs its
// detach. The main thread's record is freed by the process detach instead,
// since its thread data is not destroyed at exit.
void armThreadDetach() {
    if (detachKeyMade) pthread_setspecific(detachKey, &moduleAnchor);
}

__attribute__((constructor)) void moduleLoaded() {
    const EntryHold hold;
    detachKeyMade = pthread_key_create(&detachKey, threadEnded) == 0;
    zv::setThreadRecordHook(armThreadDetach);
    attached = DllMain(moduleHandle(), DLL_PROCESS_ATTACH, nullptr) != 0;
    // As on Windows, a failed attach is followed at once by the detach, which
    // hands back whatever the attach had taken.
    if (!attached) DllMain(moduleHandle(), DLL_PROCESS_DETACH, nullptr);
}

__attribute__((destructor)) void moduleUnloaded() {
    const EntryHold hold;
    zv::setThreadRecordHook(nullptr);
    if (attached) {
        attached = false;
        DllMain(moduleHandle(), DLL_PROCESS_DETACH, nullptr);
    }
    // No thread may call into a module that is gone.
    if (detachKeyMade) pthread_key_delete(detachKey);
    detachKeyMade = false;
}

}  // namespace
