// Kernel file routines that wrap the kernel's own on the calling thread:
// they count every call the module (and the host code of a test) makes, and
// can be told to fail opens, to end or fail reads at a file offset, or to
// cut one write short.
//
//   zvtest::KernelProbe probe;          // in force on this thread until destroyed
//   probe.endReadsAt(100);
//   host.infoAndLoad(path);
//   probe.calls().total(), probe.inForce()
//
// The kernel's exchange holds for the calling thread alone, so a probe sees
// only the file work of the thread that made it.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>

#include <zvfeps/zvcore.h>

#include "file_routines.h"

namespace zvtest {

class KernelProbe {
public:
    struct Calls {
        long open = 0;
        long read = 0;
        long write = 0;
        long seek = 0;
        long close = 0;
        int64_t bytesRead = 0;  // delivered by reads, not a call
        long total() const { return open + read + write + seek + close; }
    };

    // How a write chosen by cutWrite comes up short.
    enum class ShortWrite {
        OneByteShort,  // stores all but its last byte and says so
        NothingStored  // stores nothing and answers 0
    };

    enum class Routine { Open, Read, Write, Seek, Close };

    KernelProbe();
    ~KernelProbe();
    KernelProbe(const KernelProbe&) = delete;
    KernelProbe& operator=(const KernelProbe&) = delete;

    const Calls& calls() const { return calls_; }
    void resetCalls() { calls_ = {}; }

    // Every open answers -1 without reaching the kernel.
    void failOpens(bool fail) { failOpens_ = fail; }
    // Every file seems to end at offset: a read there or beyond delivers
    // nothing, a read across it only the bytes before it. -1: no end.
    void endReadsAt(int64_t offset) { endAt_ = offset; }
    // A read that would deliver the byte at offset, or any byte after it,
    // answers -1 and delivers nothing. -1: no failure.
    void failReadsAt(int64_t offset) { failAt_ = offset; }
    // Once more than this many calls have been counted, every read fails,
    // so that a loop that would never end runs out of file and a bound on
    // the calls can fail it. -1: no budget.
    void failReadsAfter(long calls) { readBudget_ = calls; }
    // The write with this number (from 1, counted from the last resetCalls)
    // comes up short. 0: none.
    void cutWrite(long number, ShortWrite how) {
        cutWrite_ = number;
        shortWrite_ = how;
    }
    void clearFaults();
    // Runs at every call of one of the five routines, before it is carried
    // out, so that a test can put the kernel's work in one sequence with
    // other events; an empty observer sees nothing.
    void setObserver(std::function<void(Routine)> observer) { observer_ = std::move(observer); }

    // True while this probe's five routines are the ones in force on this
    // thread, as after every call that exchanged routines and put them back.
    bool inForce() const;

private:
    static FileRoutines ours();
    void observe(Routine routine) const;

    static int32_t ZVAPI probeOpen(const char* fileName, int32_t openFlags, int32_t mode,
                                   uint32_t passThrough);
    // A read as the probe's settings shape it.
    int32_t read(int32_t handle, void* buffer, int32_t count, uint32_t passThrough);
    static int32_t ZVAPI probeRead(int32_t handle, void* buffer, int32_t count,
                                   uint32_t passThrough);
    static int32_t ZVAPI probeWrite(int32_t handle, const void* buffer, int32_t count,
                                    uint32_t passThrough);
    static int32_t ZVAPI probeSeek(int32_t handle, int32_t offset, int32_t origin,
                                   uint32_t passThrough);
    static int32_t ZVAPI probeClose(int32_t handle, uint32_t passThrough);

    FileRoutines kernel_;  // the routines that were in force before the probe
    KernelProbe* previous_ = nullptr;
    Calls calls_;
    bool failOpens_ = false;
    int64_t endAt_ = -1;
    int64_t failAt_ = -1;
    long readBudget_ = -1;
    long cutWrite_ = 0;
    ShortWrite shortWrite_ = ShortWrite::OneByteShort;
    std::function<void(Routine)> observer_;
};

}  // namespace zvtest
