// Module entry: attach and detach.
#include "winapi.h"

#include "host_records.h"

extern "C" ZVFEPS_API BOOL WINAPI DllMain(HINSTANCE /*module*/, DWORD /*reason*/,
                                          LPVOID /*reserved*/) {
    return 1;
}
