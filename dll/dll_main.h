// The module's entry for the system loader (on Linux, for the entry glue).
#pragma once

#include <zvfeps/host_records.h>

#include "winapi.h"

extern "C" ZVFEPS_API BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved);
