#include "postscript_section.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "preview_info.h"

namespace zveps {

namespace {

// Positions reach the kernel as 32-bit numbers; one beyond them is refused
// there rather than wrapped onto some other byte.
constexpr int64_t kMaxPosition = INT32_MAX;
constexpr int32_t kRefusedPosition = -1;

}  // namespace

// What the calling thread shows: the file, its section, and the handles
// opened on it, with the kernel's routines that the exchange replaced.
struct PostScriptSection::View {
    std::string path;
    int64_t base = 0;
    int64_t length = 0;
    std::vector<int32_t> handles;
    CoreOpenRoutine open = nullptr;
    CoreReadRoutine read = nullptr;
    CoreSeekRoutine seek = nullptr;
    CoreCloseRoutine close = nullptr;
};

namespace {

using View = PostScriptSection::View;

thread_local View* current = nullptr;

bool inSection(const View& view, int32_t handle) {
    return std::find(view.handles.begin(), view.handles.end(), handle) != view.handles.end();
}

int32_t kernelSeek(const View& view, int32_t handle, int64_t position, uint32_t passThrough) {
    if (position < 0 || position > kMaxPosition) return kRefusedPosition;
    return view.seek(handle, static_cast<int32_t>(position), CORE_SEEK_SET, passThrough);
}

int32_t ZVAPI sectionOpen(const char* fileName, int32_t openFlags, int32_t mode,
                          uint32_t passThrough) {
    View& view = *current;
    const int32_t handle = view.open(fileName, openFlags, mode, passThrough);
    // Only a read of the file itself sees the section.
    if (handle < 0 || openFlags != CORE_OPEN_READ || view.path != fileName) return handle;
    if (kernelSeek(view, handle, view.base, passThrough) != view.base) {
        view.close(handle, passThrough);
        return kRefusedPosition;
    }
    view.handles.push_back(handle);
    return handle;
}

int32_t ZVAPI sectionRead(int32_t handle, void* buffer, int32_t count, uint32_t passThrough) {
    View& view = *current;
    if (!inSection(view, handle)) return view.read(handle, buffer, count, passThrough);
    const int32_t position = view.seek(handle, 0, CORE_SEEK_CUR, passThrough);
    if (position < view.base || count <= 0) return 0;
    const int64_t left = std::max<int64_t>(view.base + view.length - position, 0);
    const auto asked = static_cast<int32_t>(std::min<int64_t>(count, left));
    if (asked == 0) return 0;
    return view.read(handle, buffer, asked, passThrough);
}

int32_t ZVAPI sectionSeek(int32_t handle, int32_t offset, int32_t origin, uint32_t passThrough) {
    View& view = *current;
    if (!inSection(view, handle)) return view.seek(handle, offset, origin, passThrough);
    int32_t position = 0;
    if (origin == CORE_SEEK_SET) {
        position = kernelSeek(view, handle, view.base + offset, passThrough);
    } else if (origin == CORE_SEEK_END) {
        position = kernelSeek(view, handle, view.base + view.length + offset, passThrough);
    } else {
        position = view.seek(handle, offset, origin, passThrough);
    }
    if (position < 0) return position;
    return static_cast<int32_t>(position - view.base);
}

int32_t ZVAPI sectionClose(int32_t handle, uint32_t passThrough) {
    View& view = *current;
    const auto at = std::find(view.handles.begin(), view.handles.end(), handle);
    if (at != view.handles.end()) view.handles.erase(at);
    return view.close(handle, passThrough);
}

template <typename Routine>
CoreRoutine asRoutine(Routine routine) {
    return reinterpret_cast<CoreRoutine>(routine);
}

template <typename Routine>
Routine fromRoutine(CoreRoutine routine) {
    return reinterpret_cast<Routine>(routine);
}

}  // namespace

PostScriptSection::PostScriptSection(const std::string& path, uint32_t offset, uint32_t length)
    : view_(std::make_unique<View>()),
      open_(asRoutine(&sectionOpen)),
      read_(asRoutine(&sectionRead)),
      seek_(asRoutine(&sectionSeek)),
      close_(asRoutine(&sectionClose)) {
    view_->path = path;
    view_->base = offset;
    view_->length = length;
    current = view_.get();
    exchange();
    view_->open = fromRoutine<CoreOpenRoutine>(open_);
    view_->read = fromRoutine<CoreReadRoutine>(read_);
    view_->seek = fromRoutine<CoreSeekRoutine>(seek_);
    view_->close = fromRoutine<CoreCloseRoutine>(close_);
}

PostScriptSection::~PostScriptSection() {
    exchange();
    current = nullptr;
}

bool showPostScript(std::optional<PostScriptSection>& section, const std::string& path) {
    const std::optional<BinaryHeader> header = readBinaryHeader(path);
    if (header) section.emplace(path, header->postScriptOffset, header->postScriptLength);
    return header.has_value();
}

void PostScriptSection::exchange() {
    coreExchangeIoRoutines(&open_, &read_, nullptr, &seek_, &close_, nullptr, nullptr, nullptr,
                           nullptr, nullptr);
}

}  // namespace zveps
