/*
 * Puts counting, fault-injecting file routines in force on the calling thread for as long as a
 * KernelProbe lives. Each static routine finds its probe through the thread-local current, counts
 * the call, tells the observer, and then either fails or passes the call to the routines held in
 * kernel_. Probes on one thread may nest, and must then end in reverse order, on the thread that
 * made them.
 */
#include "kernel_probe.h"

#include <algorithm>

namespace zvtest {

namespace {

// The routines are plain functions with no object argument, so this is how they reach the
// innermost probe of their thread.
thread_local KernelProbe* current = nullptr;

template <typename Routine>
Routine as(CoreRoutine routine) {
    return reinterpret_cast<Routine>(routine);
}

}  // namespace

FileRoutines KernelProbe::ours() {
    return {asRoutine(&probeOpen), asRoutine(&probeRead), asRoutine(&probeWrite),
            asRoutine(&probeSeek), asRoutine(&probeClose)};
}

// kernel_ starts as the probe's own set; the exchange puts that set in force and leaves the
// previous one in kernel_, where the routines find what to forward to.
KernelProbe::KernelProbe() : kernel_(ours()) {
    kernel_.exchange();
    previous_ = current;
    current = this;
}

KernelProbe::~KernelProbe() {
    kernel_.exchange();
    current = previous_;
}

// Offsets and the budget use -1 for off because 0 is a real value for them; writes count from 1,
// so 0 matches none. The call counts are kept, so a cutWrite_ set later still counts from the
// earlier writes.
void KernelProbe::clearFaults() {
    failOpens_ = false;
    endAt_ = -1;
    failAt_ = -1;
    readBudget_ = -1;
    cutWrite_ = 0;
}

void KernelProbe::observe(Routine routine) const {
    if (observer_) observer_(routine);
}

// The set is the same for all probes, so an outer probe also answers true while a nested one is in
// force.
bool KernelProbe::inForce() const { return FileRoutines::inForce(ours()); }

int32_t ZVAPI KernelProbe::probeOpen(const char* fileName, int32_t openFlags, int32_t mode,
                                     uint32_t passThrough) {
    KernelProbe& probe = *current;
    ++probe.calls_.open;
    probe.observe(Routine::Open);
    if (probe.failOpens_) return -1;
    return as<CoreOpenRoutine>(probe.kernel_.open)(fileName, openFlags, mode, passThrough);
}

int32_t ZVAPI KernelProbe::probeRead(int32_t handle, void* buffer, int32_t count,
                                     uint32_t passThrough) {
    KernelProbe& probe = *current;
    ++probe.calls_.read;
    probe.observe(Routine::Read);
    // The budget is held against calls_.total(), not the reads alone, and this read is already
    // counted. A refused read reaches the observer but adds nothing to bytesRead.
    if (probe.readBudget_ >= 0 && probe.calls_.total() > probe.readBudget_) return -1;
    const int32_t got = probe.read(handle, buffer, count, passThrough);
    if (got > 0) probe.calls_.bytesRead += got;
    return got;
}

int32_t KernelProbe::read(int32_t handle, void* buffer, int32_t count, uint32_t passThrough) {
    const auto kernelRead = as<CoreReadRoutine>(kernel_.read);
    if (endAt_ < 0 && failAt_ < 0) return kernelRead(handle, buffer, count, passThrough);

    // The kernel's own seek tells the real position, whatever routines a
    // preview call has put in front of it.
    const auto kernelSeek = as<CoreSeekRoutine>(kernel_.seek);
    const int64_t position = kernelSeek(handle, 0, CORE_SEEK_CUR, passThrough);
    // Without a position no offset can be judged, so the read goes through unchanged.
    if (position < 0) return kernelRead(handle, buffer, count, passThrough);
    // Only a read that asks for bytes at the failing offset can fail; it
    // fails when the file has such bytes to give.
    if (failAt_ >= 0 && position + count > failAt_) {
        const int64_t end = kernelSeek(handle, 0, CORE_SEEK_END, passThrough);
        // Finding the end moved the file position; it must go back before the kernel reads.
        kernelSeek(handle, static_cast<int32_t>(position), CORE_SEEK_SET, passThrough);
        const int64_t delivered = std::min<int64_t>(count, std::max<int64_t>(0, end - position));
        // With failAt_ 100, a read of 20 at 90 fails in a 200-byte file, as 90 + 20 passes 100,
        // but succeeds in a 95-byte file, which has only 5 bytes to give.
        if (delivered > 0 && position + delivered > failAt_) return -1;
    }
    if (endAt_ >= 0) {
        if (position >= endAt_) return 0;
        // With endAt_ 100, a read of 20 at 90 is cut to 10, and the next one returns 0 as at a
        // real end of file.
        count = static_cast<int32_t>(std::min<int64_t>(count, endAt_ - position));
    }
    return kernelRead(handle, buffer, count, passThrough);
}

int32_t ZVAPI KernelProbe::probeWrite(int32_t handle, const void* buffer, int32_t count,
                                      uint32_t passThrough) {
    KernelProbe& probe = *current;
    ++probe.calls_.write;
    probe.observe(Routine::Write);
    const auto kernelWrite = as<CoreWriteRoutine>(probe.kernel_.write);
    if (probe.calls_.write != probe.cutWrite_ || count <= 0) {
        return kernelWrite(handle, buffer, count, passThrough);
    }
    // The chosen write comes up short without an error code: either 0 with nothing stored, or all
    // but its last byte passed on.
    if (probe.shortWrite_ == ShortWrite::NothingStored) return 0;
    return kernelWrite(handle, buffer, count - 1, passThrough);
}

int32_t ZVAPI KernelProbe::probeSeek(int32_t handle, int32_t offset, int32_t origin,
                                     uint32_t passThrough) {
    KernelProbe& probe = *current;
    ++probe.calls_.seek;
    probe.observe(Routine::Seek);
    return as<CoreSeekRoutine>(probe.kernel_.seek)(handle, offset, origin, passThrough);
}

int32_t ZVAPI KernelProbe::probeClose(int32_t handle, uint32_t passThrough) {
    KernelProbe& probe = *current;
    ++probe.calls_.close;
    probe.observe(Routine::Close);
    return as<CoreCloseRoutine>(probe.kernel_.close)(handle, passThrough);
}

}  // namespace zvtest
