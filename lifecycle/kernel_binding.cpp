/*
 * Finds two kernel services by name in a library already loaded and publishes them as a pair
 * through one atomic pointer, null while nothing is bound.
 */
#include "kernel_binding.h"

#include <atomic>

#include "winapi.h"

namespace zv {

namespace {

constexpr char kKernelName[] = "ZVCORE.DLL";

constinit KernelReadView boundView{nullptr, nullptr};
// Set once the view is whole; a reader on another thread sees both services
// or neither.
constinit std::atomic<const KernelReadView*> inForce{nullptr};

template <typename Service>
Service serviceOf(HMODULE kernel, const char* name) {
    return reinterpret_cast<Service>(GetProcAddress(kernel, name));
}

}  // namespace

void bindKernelServices() {
    // This takes no reference on the kernel, so the addresses found stay valid only while
    // something else keeps it loaded.
    const HMODULE kernel = GetModuleHandleA(kKernelName);
    if (kernel == nullptr) return;
    const auto view = serviceOf<CoreViewReadBufferService>(kernel, "coreViewReadBuffer");
    const auto skip = serviceOf<CoreSkipReadBufferService>(kernel, "coreSkipReadBuffer");
    if (view == nullptr || skip == nullptr) return;
    boundView = {view, skip};
    inForce.store(&boundView, std::memory_order_release);
}

// Only the pointer is cleared; boundView keeps its contents for a reader that fetched the pointer
// earlier.
void unbindKernelServices() { inForce.store(nullptr, std::memory_order_release); }

const KernelReadView* kernelReadView() { return inForce.load(std::memory_order_acquire); }

}  // namespace zv
