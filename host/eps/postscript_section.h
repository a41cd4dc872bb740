// The PostScript section of a binary-header EPS file shown to the module as
// a file of its own, so that fltInfo and fltLoad read the raster in it
// rather than the preview, which is all the module itself reads of such a
// file.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <zvfeps/zvcore.h>

namespace zveps {

// While it lives, the kernel's open, read, seek and close on the calling
// thread show the section of path that starts at offset and is length bytes
// long as the whole file: an open of path (by the host or by the module)
// is positioned at the section's first byte, seeks are measured from it and
// from its end, and reads end at its last byte, so nothing outside the
// section is ever read. Every other file is left to the kernel's routines.
// The exchange holds for the calling thread alone, so each thread of a
// conversion presents its own file; a thread shows one section at a time.
class PostScriptSection {
public:
    PostScriptSection(const std::string& path, uint32_t offset, uint32_t length);
    ~PostScriptSection();
    PostScriptSection(const PostScriptSection&) = delete;
    PostScriptSection& operator=(const PostScriptSection&) = delete;

    struct View;

private:
    std::unique_ptr<View> view_;
    // The routines put in force, and then those they replaced.
    CoreRoutine open_;
    CoreRoutine read_;
    CoreRoutine seek_;
    CoreRoutine close_;
    void exchange();
};

// With --postscript: puts a view of path's PostScript section into section
// when path has the binary header. A file without it is all PostScript and
// is read as it is. Gives whether a section is shown.
bool showPostScript(std::optional<PostScriptSection>& section, const std::string& path);

}  // namespace zveps
