// The readers and writers behind image_io.h, one maker per file kind.
#pragma once

#include "image_io.h"

namespace zveps {

// The stream stands just after the first two bytes, "P" and the kind digit.
std::unique_ptr<ImageReader> openNetpbm(std::FILE* in, bool owned, char kind, std::string& error);
// The stream stands just after the eight signature bytes.
std::unique_ptr<ImageReader> openPng(std::FILE* in, bool owned, std::string& error);

std::unique_ptr<ImageWriter> createNetpbmWriter(FileFormat format, std::FILE* out,
                                                const ImageShape& shape, bool plain,
                                                std::string& error);
std::unique_ptr<ImageWriter> createPngWriter(std::FILE* out, const ImageShape& shape,
                                             std::string& error);

}  // namespace zveps
