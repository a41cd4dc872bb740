// Arbitrary bytes as a file through fltInfo: every status is 1, 0 or -1, a
// description of format 16 is a real raster's, and nothing is left behind.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    zvfuzz::setUpModule();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    zvfuzz::MemoryFiles files;
    files.put("input.eps", data, size);
    {
        zvfuzz::Host host;
        host.info("input.eps");
    }
    zvfuzz::checkCleanEnd(files);
    return 0;
}
