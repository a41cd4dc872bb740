// The five file routines the kernel lets a thread exchange (open, read,
// write, seek, close), as one set: test and fuzz doubles put theirs in
// force with one exchange and take the previous set back with another.
#pragma once

#include <zvfeps/zvcore.h>

namespace zvtest {

struct FileRoutines {
    CoreRoutine open = nullptr;
    CoreRoutine read = nullptr;
    CoreRoutine write = nullptr;
    CoreRoutine seek = nullptr;
    CoreRoutine close = nullptr;

    // Swaps this set with the set in force on the calling thread; the five
    // reserved positions are left alone.
    void exchange() {
        coreExchangeIoRoutines(&open, &read, &write, &seek, &close, nullptr, nullptr, nullptr,
                               nullptr, nullptr);
    }
    // True while routines is the set in force on the calling thread.
    static bool inForce(const FileRoutines& routines) {
        FileRoutines now;
        now.exchange();
        const bool same = now.open == routines.open && now.read == routines.read &&
                          now.write == routines.write && now.seek == routines.seek &&
                          now.close == routines.close;
        now.exchange();
        return same;
    }
};

template <typename Routine>
CoreRoutine asRoutine(Routine routine) {
    return reinterpret_cast<CoreRoutine>(routine);
}

}  // namespace zvtest
