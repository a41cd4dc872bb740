// Binds the real preview filters, ZVFTIF.DLL and ZVFWMF.DLL, built beside the
// test program, the way process attach binds them beside the module, and
// puts back whatever was bound before. The unit tests link the module's
// stages without its system entry, so nothing else binds them.
#pragma once

#include <mutex>

#include "sibling_binding.h"

namespace zvtest {

class BoundSiblings {
public:
    BoundSiblings() : savedTiff_(zv::moduleState().tiff), savedWmf_(zv::moduleState().wmf) {
        zv::moduleState().tiff = {};
        zv::moduleState().wmf = {};
        // The null module handle names the program, whose directory holds
        // the build's filters.
        zv::loadSiblingFilters(nullptr);
    }
    ~BoundSiblings() {
        zv::freeSiblingFilters();
        zv::moduleState().tiff = savedTiff_;
        zv::moduleState().wmf = savedWmf_;
    }
    BoundSiblings(const BoundSiblings&) = delete;
    BoundSiblings& operator=(const BoundSiblings&) = delete;

    bool bound() const {
        const zv::ModuleState& state = zv::moduleState();
        return state.tiff.info != nullptr && state.tiff.load != nullptr &&
               state.wmf.info != nullptr && state.wmf.load != nullptr;
    }

private:
    zv::SiblingFilter savedTiff_;
    zv::SiblingFilter savedWmf_;
};

// Frees this thread's preview record as its thread detach would. The system
// runs detaches one at a time and the module's record list counts on that,
// so threads that end together take turns here.
inline void detachThisThread() {
    static std::mutex detaches;
    const std::lock_guard<std::mutex> hold(detaches);
    zv::releasePreviewRecord(false);
}

}  // namespace zvtest
