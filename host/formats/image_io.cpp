#include "image_io.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "image_io_parts.h"

namespace zveps {

namespace {

constexpr unsigned char kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// The input's stream buffer: the default of one file-system block would cost
// a system call for every row of a large picture. It starts on a cache line:
// the system's copies into a buffer 16 bytes past the start of a page, where
// the allocator puts one this large, ran at a third of their speed here.
constexpr std::size_t kInputBufferBytes = std::size_t{256} * 1024;
constexpr std::size_t kInputBufferAlignment = 64;

std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

std::unique_ptr<ImageReader> openImage(const std::string& path, std::string& error) {
    const bool fromStdin = path == "-";
    std::FILE* in = fromStdin ? stdin : std::fopen(path.c_str(), "rb");
    if (in == nullptr) {
        error = std::strerror(errno);
        return nullptr;
    }
    // Nothing has been read from the stream yet. Standard input, which
    // outlives the reader, keeps its own buffer.
    std::unique_ptr<char[]> buffer;
    if (!fromStdin) {
        std::size_t room = kInputBufferBytes + kInputBufferAlignment;
        buffer.reset(new (std::nothrow) char[room]);
        void* start = buffer.get();
        if (start != nullptr &&
            std::align(kInputBufferAlignment, kInputBufferBytes, start, room) != nullptr) {
            std::setvbuf(in, static_cast<char*>(start), _IOFBF, kInputBufferBytes);
        }
    }
    unsigned char magic[8] = {};
    const std::size_t got = std::fread(magic, 1, 2, in);
    std::unique_ptr<ImageReader> reader;
    if (got == 2 && magic[0] == 'P' && magic[1] >= '1' && magic[1] <= '7') {
        reader = openNetpbm(in, !fromStdin, static_cast<char>(magic[1]), error);
    } else if (got == 2 && magic[0] == kPngSignature[0] && magic[1] == kPngSignature[1] &&
               std::fread(magic + 2, 1, 6, in) == 6 && std::memcmp(magic, kPngSignature, 8) == 0) {
        reader = openPng(in, !fromStdin, error);
    } else {
        error = "not a PNG or netpbm image";
        if (!fromStdin) std::fclose(in);
        return nullptr;
    }
    // A reader that could not be made has closed its stream already.
    if (reader != nullptr) reader->keepStreamBuffer(std::move(buffer));
    return reader;
}

std::optional<FileFormat> formatOfWord(const std::string& word) {
    const std::string w = lowered(word);
    if (w == "png") return FileFormat::Png;
    if (w == "pbm") return FileFormat::Pbm;
    if (w == "pgm") return FileFormat::Pgm;
    if (w == "ppm") return FileFormat::Ppm;
    if (w == "pam") return FileFormat::Pam;
    return std::nullopt;
}

std::optional<FileFormat> formatOfName(const std::string& name) {
    const std::size_t dot = name.find_last_of('.');
    const std::size_t slash = name.find_last_of('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return std::nullopt;
    }
    return formatOfWord(name.substr(dot + 1));
}

const char* extensionOf(FileFormat format) {
    switch (format) {
        case FileFormat::Png:
            return "png";
        case FileFormat::Pbm:
            return "pbm";
        case FileFormat::Pgm:
            return "pgm";
        case FileFormat::Ppm:
            return "ppm";
        case FileFormat::Pam:
            return "pam";
    }
    return "";
}

FileFormat naturalFormat(Layout layout) {
    return layout == Layout::Grey  ? FileFormat::Pgm
           : layout == Layout::Rgb ? FileFormat::Ppm
                                   : FileFormat::Pam;
}

std::unique_ptr<ImageWriter> createImageWriter(FileFormat format, std::FILE* out,
                                               const ImageShape& shape, bool plain,
                                               std::string& error) {
    if (shape.width < 0 || shape.width > kMaxImageWidth || shape.height < 0) {
        error = "image too wide to write";
        return nullptr;
    }
    if (format == FileFormat::Png) return createPngWriter(out, shape, error);
    return createNetpbmWriter(format, out, shape, plain, error);
}

}  // namespace zveps
