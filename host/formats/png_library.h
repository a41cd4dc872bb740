// libpng, bound at the first PNG read or write rather than at the start of
// every process: most runs of the host never touch a PNG, and loading
// libpng with its zlib took about a tenth of a short command's run.
#pragma once

#include <png.h>

#include <string>

namespace zveps {

// The libpng routines the host calls, by the names libpng gives them.
struct PngLibrary {
    decltype(&::png_create_read_struct) createReadStruct;
    decltype(&::png_create_write_struct) createWriteStruct;
    decltype(&::png_create_info_struct) createInfoStruct;
    decltype(&::png_destroy_read_struct) destroyReadStruct;
    decltype(&::png_destroy_write_struct) destroyWriteStruct;
    decltype(&::png_get_error_ptr) getErrorPtr;
    decltype(&::png_longjmp) longjmp;
    decltype(&::png_set_longjmp_fn) setLongjmpFn;
    decltype(&::png_init_io) initIo;
    decltype(&::png_set_sig_bytes) setSigBytes;
    decltype(&::png_set_user_limits) setUserLimits;
    decltype(&::png_read_info) readInfo;
    decltype(&::png_set_expand) setExpand;
    decltype(&::png_set_scale_16) setScale16;
    decltype(&::png_set_interlace_handling) setInterlaceHandling;
    decltype(&::png_read_update_info) readUpdateInfo;
    decltype(&::png_read_image) readImage;
    decltype(&::png_read_row) readRow;
    decltype(&::png_get_image_width) getImageWidth;
    decltype(&::png_get_image_height) getImageHeight;
    decltype(&::png_get_channels) getChannels;
    decltype(&::png_get_rowbytes) getRowbytes;
    decltype(&::png_set_IHDR) setIhdr;
    decltype(&::png_write_info) writeInfo;
    decltype(&::png_write_row) writeRow;
    decltype(&::png_write_end) writeEnd;
};

// libpng's routines, loaded on the first call from any thread that finds
// them; null when the library or one of its routines cannot be had, with
// why in *why when given. A failure is not kept: a load that found no
// address space for the library (a process under a memory limit, busy with
// other work) may find it on a later call.
const PngLibrary* pngLibrary(std::string* why = nullptr);

}  // namespace zveps
