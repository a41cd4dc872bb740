// Binary-header files over the real preview filters: the input is the file,
// with the header's magic put at its start. The header's checksum, which
// the module never reads, chooses what the host does besides: a load even
// when fltInfo refused the file (as a host with a stale description would)
// and as which preview format, and a bitmap the host allocated itself.
#include <cstddef>
#include <cstdint>
#include <vector>

#include <zvfeps/eps_binary_header.h>

#include "fuzz_support.h"

namespace {

constexpr uint8_t kForceLoad = 0x1;
constexpr uint8_t kForceWmf = 0x2;
constexpr uint8_t kHostAllocated = 0x4;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    zvfuzz::setUpModule();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    std::vector<uint8_t> file(data, data + size);
    if (file.size() < EPS_BINARY_HEADER_SIZE) file.resize(EPS_BINARY_HEADER_SIZE, 0);
    epsHeaderSetField(file.data(), 0, EPS_BINARY_HEADER_MAGIC);
    const uint8_t choices = file[EPS_HEADER_CHECKSUM];

    zvfuzz::MemoryFiles files;
    files.put("preview.eps", file.data(), file.size());
    {
        zvfuzz::Host host;
        const int32_t info = host.info("preview.eps");
        if (info == ZvStatusOk) {
            ZV_FUZZ_CHECK(host.fileInfo().format == EpsFormatTiffPreview ||
                          host.fileInfo().format == EpsFormatWmfPreview);
        }
        if (info == ZvStatusOk || (choices & kForceLoad) != 0) {
            if (info != ZvStatusOk) {
                host.fileInfo().format =
                    (choices & kForceWmf) != 0 ? EpsFormatWmfPreview : EpsFormatTiffPreview;
            }
            if ((choices & kHostAllocated) != 0) host.bitmap().flags = ZV_BITMAP_ALLOCATED;
            const int32_t status = host.load("preview.eps");
            if (status == ZvStatusOk && info == ZvStatusOk) {
                ZV_FUZZ_CHECK(host.rowsDelivered() == host.fileInfo().height);
            }
        }
    }
    zvfuzz::checkCleanEnd(files);
    return 0;
}
