// The binary interface the host shares with its filters. The 32-bit field
// offsets are held at compile time in the records' header; here, the widths
// that 64-bit builds keep, and on i386 the calling convention itself: every
// export and kernel service removes its own arguments from the stack.
#include <gtest/gtest.h>

#include <cstdint>

#include <zvfeps/host_records.h>
#include <zvfeps/zvcore.h>

#include "winapi.h"

TEST(Records, NonPointerFieldsKeepTheirWidth) {
    EXPECT_EQ(sizeof(FileInfo::width), 4U);
    EXPECT_EQ(sizeof(LoadRequest::userData), 4U);
    EXPECT_EQ(sizeof(LoadRequest::readBufferSize), 4U);
    EXPECT_EQ(sizeof(HostBitmap::palette), 4U);
    EXPECT_EQ(sizeof(SaveRequest::hostFields1), 1666U);
    EXPECT_EQ(offsetof(SaveRequest, endCallback) - offsetof(SaveRequest, startCallback),
              sizeof(void*));
}

#if defined(__i386__)

// Calls routine with count 32-bit arguments on a 16-byte aligned stack and
// returns how many bytes of them the routine removed: 4 per argument under
// the standard convention, none under the C one.
extern "C" uint32_t zvtestCalleeRemoved(const void* routine, const uint32_t* args, uint32_t count);

#if defined(_WIN32)
#define ZVTEST_ASM_NAME "_zvtestCalleeRemoved"
#else
#define ZVTEST_ASM_NAME "zvtestCalleeRemoved"
#endif

asm(".text\n"
    ".globl " ZVTEST_ASM_NAME "\n" ZVTEST_ASM_NAME
    ":\n"
    "  pushl %ebx\n"
    "  pushl %esi\n"
    "  pushl %edi\n"
    "  pushl %ebp\n"
    "  movl 20(%esp), %esi\n"  // routine
    "  movl 24(%esp), %edx\n"  // args
    "  movl 28(%esp), %ecx\n"  // count
    "  movl %esp, %ebp\n"
    "  leal (,%ecx,4), %eax\n"
    "  subl %eax, %esp\n"
    "  andl $-16, %esp\n"
    "  xorl %edi, %edi\n"
    "1:\n"
    "  cmpl %ecx, %edi\n"
    "  jge 2f\n"
    "  movl (%edx,%edi,4), %eax\n"
    "  movl %eax, (%esp,%edi,4)\n"
    "  incl %edi\n"
    "  jmp 1b\n"
    "2:\n"
    "  movl %esp, %ebx\n"
    "  call *%esi\n"
    "  movl %esp, %eax\n"
    "  subl %ebx, %eax\n"
    "  movl %ebp, %esp\n"
    "  popl %ebp\n"
    "  popl %edi\n"
    "  popl %esi\n"
    "  popl %ebx\n"
    "  ret\n");

// The module entry, as the system loader calls it.
extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved);

namespace {

template <typename Routine>
const void* address(Routine routine) {
    return reinterpret_cast<const void*>(routine);
}

uint32_t word(const void* pointer) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer));
}

TEST(CallingConvention, ExportsAndKernelServicesRemoveTheirArguments) {
    // Each call takes a road that ends at once: a handle that is not open,
    // a format id no road takes, a save depth that is refused first.
    FileInfo fileInfo{};
    InfoRequest info{};
    info.handle = -1;
    info.fileInfo = &fileInfo;
    LoadRequest load{};
    load.fileInfo = &fileInfo;
    HostBitmap bitmap{};
    SaveRequest save{};
    save.bitmap = &bitmap;
    save.bitsPerPixel = 24;
    const uint32_t dllArgs[3] = {0, DLL_THREAD_ATTACH, 0};  // a reason that does nothing
    const uint32_t noHandle[3] = {0xFFFFFFFFu, 0, 0};
    const uint32_t infoArg[1] = {word(&info)};
    const uint32_t loadArg[1] = {word(&load)};
    const uint32_t saveArg[1] = {word(&save)};

    struct Case {
        const char* name;
        const void* routine;
        const uint32_t* args;
        uint32_t count;
    };
    const Case cases[] = {
        {"fltInfo", address(&fltInfo), infoArg, 1},
        {"fltLoad", address(&fltLoad), loadArg, 1},
        {"fltSave", address(&fltSave), saveArg, 1},
        {"DllMain", address(&DllMain), dllArgs, 3},
        {"coreSeekFile", address(&coreSeekFile), noHandle, 3},
        {"coreReadFile", address(&coreReadFile), noHandle, 3},
        {"coreCloseFile", address(&coreCloseFile), noHandle, 1},
        {"coreTlsGetValue", address(&coreTlsGetValue), noHandle, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(zvtestCalleeRemoved(c.routine, c.args, c.count), 4 * c.count) << c.name;
    }
}

}  // namespace

#endif
