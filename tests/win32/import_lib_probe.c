/* A program linked as the Microsoft toolchain links one: compiled for the
 * MSVC target and linked with a Microsoft-style linker against ZVCORE.lib
 * alone, with no C run-time library. Each call goes through a decorated
 * import symbol (__imp__coreTlsAlloc@0) that must bind the kernel's plain
 * export. Exits 0 when the services answer as the kernel does. */
#include <zvfeps/zvcore.h>

int probeMain(void) {
    static int value;
    int ok = 1;
    const int32_t slot = coreTlsAlloc();
    ok &= slot >= 0;
    ok &= coreTlsSetValue(slot, &value) != 0;
    ok &= coreTlsGetValue(slot) == &value;
    coreTlsFree(slot);
    ok &= coreGetPixelLimit() == CORE_DEFAULT_PIXEL_LIMIT;
    ok &= coreOpenHandleCount() == 0;
    ok &= coreOpenFile("no such file", CORE_OPEN_READ, CORE_MODE_READ) < 0;
    return ok ? 0 : 1;
}
