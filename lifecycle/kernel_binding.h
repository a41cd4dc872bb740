// The kernel's services that the module looks up at attach rather than
// imports: a host's kernel may lack them, and the module then does without.
#pragma once

#include <zvfeps/zvcore.h>

namespace zv {

// The view of a handle's read buffer: both services, or neither.
struct KernelReadView {
    CoreViewReadBufferService view;
    CoreSkipReadBufferService skip;
};

// Looks the services up in the kernel the module was loaded with, ZVCORE.DLL.
// Called at the first process attach, and by tests that read without one.
void bindKernelServices();
// Forgets them, at the last process detach.
void unbindKernelServices();

// The view bound, or null where the kernel has none (or none is bound yet).
const KernelReadView* kernelReadView();

}  // namespace zv
