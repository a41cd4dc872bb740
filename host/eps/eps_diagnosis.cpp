#include "eps_diagnosis.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <set>
#include <string_view>
#include <vector>

#include <zvfeps/eps_binary_header.h>
#include <zvfeps/zvcore.h>

#include "identify_file.h"
#include "postscript_section.h"
#include "status_text.h"

namespace zveps {

namespace {

// Bytes of PostScript looked at: prologues of the programs that write EPS
// take tens of kilobytes, and an image statement after four megabytes of
// program is not worth the wait of a failure message.
constexpr std::size_t kLookLimit = std::size_t{4} << 20;
// Bytes of sample text checked after a load that ended early: a stretch of
// binary samples shows in its first bytes.
constexpr std::size_t kSampleLook = std::size_t{64} * 1024;
// Bytes read through the kernel per call.
constexpr int32_t kChunk = 64 * 1024;
// Bytes before "%!PS" that are still taken for a header put in front of a
// PostScript program (a print job's or a mail program's), not another file.
constexpr std::size_t kLeadLimit = 1024;
// Tokens before the raster operator in which its data source is looked for.
constexpr std::size_t kSourceWindow = 48;
// What the module writes and reads in one statement.
constexpr int32_t kOperandsBefore = 3;
// The depths the hex raster loader reads.
constexpr std::array<int32_t, 5> kLoaderDepths = {1, 4, 8, 24, 32};

constexpr std::string_view kPostScriptMagic = "%!PS";
// The two byte orders of a TIFF header, each with its 0 byte.
constexpr std::string_view kTiffLittle{"II*\0", 4};
constexpr std::string_view kTiffBig{"MM\0*", 4};
constexpr std::string_view kPlaceableWmf = "\xD7\xCD\xC6\x9A";

// The decoding filters of PostScript level 2 and 3 that stand between a
// program's text and its samples.
constexpr std::array<std::string_view, 7> kFilters = {
    "/ASCII85Decode", "/ASCIIHexDecode", "/FlateDecode",   "/RunLengthDecode",
    "/DCTDecode",     "/LZWDecode",      "/CCITTFaxDecode"};

// ---- the file as the module sees it ----------------------------------------

// Up to limit bytes from offset of path, read through the kernel, so that a
// file shown through PostScriptSection is looked at as the module reads it.
std::string kernelBytes(const std::string& path, int64_t offset, std::size_t limit) {
    const int32_t handle = coreOpenFile(path.c_str(), CORE_OPEN_READ, CORE_MODE_READ);
    if (handle < 0) return {};
    std::string bytes;
    if (offset > INT32_MAX || coreSeekFile(handle, static_cast<int32_t>(offset), CORE_SEEK_SET) !=
                                  static_cast<int32_t>(offset)) {
        coreCloseFile(handle);
        return {};
    }
    std::vector<char> chunk(static_cast<std::size_t>(kChunk));
    while (bytes.size() < limit) {
        const auto want =
            static_cast<int32_t>(std::min<std::size_t>(limit - bytes.size(), chunk.size()));
        const int32_t got = coreReadFile(handle, chunk.data(), want);
        if (got <= 0) break;
        bytes.append(chunk.data(), static_cast<std::size_t>(std::min(got, want)));
    }
    coreCloseFile(handle);
    return bytes;
}

int64_t kernelSize(const std::string& path) {
    const int32_t handle = coreOpenFile(path.c_str(), CORE_OPEN_READ, CORE_MODE_READ);
    if (handle < 0) return -1;
    const int32_t size = coreSeekFile(handle, 0, CORE_SEEK_END);
    coreCloseFile(handle);
    return size;
}

// Where fltInfo leaves the file: the first byte of a raster's samples.
int64_t samplesStart(const ModuleBinding& module, const std::string& path) {
    const int32_t handle = coreOpenFile(path.c_str(), CORE_OPEN_READ, CORE_MODE_READ);
    if (handle < 0) return -1;
    FileInfo info{};
    InfoRequest request{};
    request.handle = handle;
    request.fileInfo = &info;
    const int32_t status = module.info(&request);
    const int32_t position = coreSeekFile(handle, 0, CORE_SEEK_CUR);
    coreCloseFile(handle);
    return status == ZvStatusOk && info.format == EpsFormatRaster ? position : -1;
}

// ---- the ways forward --------------------------------------------------------

std::string stemOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    const std::size_t dot = path.find_last_of('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash + 1)) {
        return path.substr(0, dot);
    }
    return path;
}

// The bounding box of path as the hint gives it; header is path's binary
// header, if it has one.
std::string boxText(const std::string& path, std::optional<BinaryHeader> header) {
    if (!header) {
        std::FILE* file = std::fopen(path.c_str(), "rb");
        if (file == nullptr) return {};
        std::fseek(file, 0, SEEK_END);
        const long size = std::ftell(file);
        std::fclose(file);
        if (size <= 0) return {};
        header = BinaryHeader{};
        header->postScriptLength = static_cast<uint32_t>(size);
    }
    const std::optional<BoundingBox> box = findBoundingBox(path, *header);
    if (!box) return {};
    // At most six significant digits and no trailing zeros, as info prints it.
    char text[128];
    std::snprintf(text, sizeof text, "%g %g %g %g", box->llx, box->lly, box->urx, box->ury);
    return text;
}

// Ghostscript renders the page cropped to the file's bounding box
// (-dEPSCrop), one pixel per point; epstool adds a TIFF preview that both
// TIFF readers of the TIFF filter read (8-bit RGB strips, uncompressed),
// through which the file then loads.
std::string renderHint(const std::string& path) {
    const std::optional<BinaryHeader> header = readBinaryHeader(path);
    // Without a %%BoundingBox Ghostscript has no box to crop to: it renders
    // the page.
    const std::string box = boxText(path, header);
    std::string hint = box.empty() ? "render it with Ghostscript: gs -q -dSAFER -dBATCH -dNOPAUSE "
                                   : "render it with Ghostscript at its bounding box (" + box +
                                         "): gs -q -dSAFER -dBATCH -dNOPAUSE -dEPSCrop ";
    hint += "-r72 -sDEVICE=png16m -sOutputFile=" + shellWord(stemOf(path) + ".png") + " " +
            shellWord(path);
    // Read with --postscript, a file that has a preview already is read
    // through it without the option.
    if (PostScriptSection::showing() && header &&
        (header->tiffOffset != 0 || header->wmfOffset != 0)) {
        return hint + "; or leave out --postscript to read its " +
               (header->tiffOffset != 0 ? "TIFF" : "WMF") + " preview";
    }
    hint +=
        "; or add a preview, through which zveps then loads it: "
        "epstool --add-tiff-preview --device tiff24nc --dpi 72 " +
        shellWord(path) + " " + shellWord(stemOf(path) + "-preview.eps");
    return hint;
}

// ---- a look at PostScript text ---------------------------------------------

// PostScript's white space and delimiters end a word; every other byte
// belongs to it.
constexpr std::string_view kWordEnds{" \t\r\n\f\0()<>[]{}/%", 16};

bool isRegular(char c) { return kWordEnds.find(c) == std::string_view::npos; }

bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// A word the module reads as a number: digits, with brackets skipped.
bool isNumber(std::string_view word) {
    bool digit = false;
    for (const char c : word) {
        if (c >= '0' && c <= '9') {
            digit = true;
        } else if (c != '[' && c != ']') {
            return false;
        }
    }
    return digit;
}

// What the host finds in the text before and around the first raster
// operator.
struct Look {
    bool found = false;
    std::string op;
    std::size_t opOffset = 0;
    std::string before;  // the token just before the operator
    std::set<std::string> filters;
    std::set<std::string> filtersNear;  // those among the tokens before the operator
    bool filterUsed = false;
    bool ascii85 = false;
    bool readstringDefined = false;
    bool readstringNear = false;  // readstring among the tokens before the operator
    bool crAlone = false;         // a CR not followed by LF before the operator
};

Look lookAt(std::string_view text) {
    Look look;
    std::vector<std::string_view> recent;
    auto token = [&](std::string_view word, std::size_t at) {
        if (word.front() == '/') {
            if (word == "/readstring") look.readstringDefined = true;
            for (const std::string_view filter : kFilters) {
                if (word == filter) look.filters.emplace(filter);
            }
        } else if (word == "filter") {
            look.filterUsed = true;
        } else if (!look.found && (word == "image" || word == "colorimage")) {
            look.found = true;
            look.op = std::string(word);
            look.opOffset = at;
            if (!recent.empty()) look.before = std::string(recent.back());
            look.readstringNear =
                std::find(recent.begin(), recent.end(), "readstring") != recent.end();
            for (const std::string_view filter : kFilters) {
                if (std::find(recent.begin(), recent.end(), filter) != recent.end()) {
                    look.filtersNear.emplace(filter);
                }
            }
        }
        if (!look.found) {
            recent.push_back(word);
            if (recent.size() > kSourceWindow) recent.erase(recent.begin());
        }
    };
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        const char c = text[i];
        if (c == '\r' && !look.found && (i + 1 >= n || text[i + 1] != '\n')) look.crAlone = true;
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\0') {
            ++i;
        } else if (c == '%') {
            while (i < n && text[i] != '\r' && text[i] != '\n') ++i;
        } else if (c == '(') {
            int depth = 0;
            for (; i < n; ++i) {
                if (text[i] == '\\') {
                    ++i;
                } else if (text[i] == '(') {
                    ++depth;
                } else if (text[i] == ')' && --depth == 0) {
                    ++i;
                    break;
                }
            }
        } else if ((c == '<' || c == '>') && i + 1 < n && text[i + 1] == c) {
            // A dictionary's "<<" or ">>".
            token(text.substr(i, 2), i);
            i += 2;
        } else if (c == '<' && i + 1 < n && text[i + 1] == '~') {
            look.ascii85 = true;
            const std::size_t end = text.find("~>", i + 2);
            i = end == std::string_view::npos ? n : end + 2;
        } else if (c == '<') {
            const std::size_t end = text.find('>', i + 1);
            i = end == std::string_view::npos ? n : end + 1;
        } else if (c == '{' || c == '}' || c == '[' || c == ']' || c == ')' || c == '>') {
            token(text.substr(i, 1), i);
            ++i;
        } else {
            std::size_t end = i + 1;
            if (c == '/' && end < n && text[end] == '/') ++end;
            while (end < n && isRegular(text[end])) ++end;
            token(text.substr(i, end - i), i);
            i = end;
        }
    }
    return look;
}

// The words of the statement that holds the operator, as the module's
// statement reader joins lines: a line with no letter runs on into the
// next. Braces are dropped, as the reader drops them.
std::vector<std::string> statementBefore(std::string_view text, std::size_t opOffset) {
    auto lineStart = [&](std::size_t at) {
        while (at > 0 && text[at - 1] != '\n' && text[at - 1] != '\r') --at;
        return at;
    };
    std::size_t start = lineStart(opOffset);
    while (start > 0) {
        std::size_t end = start;
        while (end > 0 && (text[end - 1] == '\n' || text[end - 1] == '\r')) --end;
        const std::size_t previous = lineStart(end);
        const std::string_view line = text.substr(previous, end - previous);
        const std::size_t first = line.find_first_not_of(" \t");
        if (first == std::string_view::npos) {
            start = previous;
            continue;
        }
        if (line[first] == '%' || std::any_of(line.begin(), line.end(), isLetter)) break;
        start = previous;
    }
    std::vector<std::string> words;
    std::string word;
    for (std::size_t i = start; i < opOffset; ++i) {
        const char c = text[i];
        if (c == '{' || c == '}') continue;
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            if (!word.empty()) words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty()) words.push_back(word);
    return words;
}

std::string joined(const std::set<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
    return text;
}

// What every reason for a PostScript file the module answers 0 for begins
// with, in the error line.
constexpr std::string_view kNotRead = "an EPS file the module does not read: ";

// Where the samples come from, when that is not hexadecimal text after the
// operator's statement: a dictionary's data source, a decoding filter (those
// named just before the operator, or, when it is called from a procedure set,
// any the program names), ASCII85 or binary strings. With nearOnly, for a
// raster the module found, only a dictionary or the filters named just
// before the operator: the samples themselves show the rest.
std::optional<std::string> sourceReason(const Look& look, bool nearOnly) {
    if (look.before == ">>") {
        return "the image is given by a dictionary (<< /ImageType 1 ... >> " + look.op +
               "), not by operands the module reads";
    }
    const std::set<std::string>& filters =
        !look.filtersNear.empty() || nearOnly ? look.filtersNear : look.filters;
    if (look.filterUsed && !filters.empty()) {
        return "the samples are run through a decoding filter (" + joined(filters) +
               " filter), not hexadecimal text";
    }
    if (nearOnly) return std::nullopt;
    if (look.ascii85) return "the samples are ASCII85, not hexadecimal text";
    if (look.readstringNear && !look.readstringDefined) {
        return "the samples are binary (readstring), not hexadecimal text";
    }
    return std::nullopt;
}

// Why the module finds no raster in the PostScript program text.
std::optional<std::string> postScriptReason(std::string_view text) {
    if (text.substr(0, kPostScriptMagic.size()) != kPostScriptMagic) {
        const std::size_t at = text.substr(0, kLeadLimit).find(kPostScriptMagic);
        if (at != std::string_view::npos) {
            return std::to_string(at) + " bytes stand before the %!PS that must begin it";
        }
        if (text.substr(0, 2) == "%!") {
            return "it begins with %! but not %!PS";
        }
        return std::nullopt;
    }
    const Look look = lookAt(text);
    if (!look.found && text.size() >= kLookLimit) {
        return "no image or colorimage operator in its first " + std::to_string(kLookLimit) +
               " bytes, as far as the host looks";
    }
    if (!look.found) {
        return "it has no image or colorimage operator (a vector drawing, or a program that "
               "builds its raster by other means)";
    }
    if (std::optional<std::string> why = sourceReason(look, false)) return why;
    const std::string& op = look.op;
    std::vector<std::string> words = statementBefore(text, look.opOffset);
    if (op == "colorimage" && words.size() >= 2) {
        const std::string& count = words.back();
        // The module reads the count from the word's last character; one
        // component has one source, whatever the word before it says.
        const char last = count.back();
        if (words[words.size() - 2] == "true" && (last == '3' || last == '4')) {
            return "colorimage takes each component from a source of its own (true before the "
                   "count); the module reads interleaved samples only";
        }
        if (last != '1' && last != '3' && last != '4') {
            return "colorimage's component count " + count + " is not 1, 3 or 4";
        }
    }
    if (look.crAlone) {
        return "its lines end with CR alone; the module reads lines that end with LF or CR LF";
    }
    if (!words.empty() && words.front() == "gsave") words.erase(words.begin());
    const auto operands = static_cast<int32_t>(words.size());
    if (operands < kOperandsBefore || !(isNumber(words[0]) || isNumber(words[2]))) {
        return std::string("the ") + op +
               " operator stands in a statement of its own, its operands in earlier statements";
    }
    return std::string("the operands of ") + op +
           " are not numbers, or names defined as numbers, in the places the module reads them";
}

// ---- binary-header files -----------------------------------------------------

bool sectionFits(uint32_t offset, uint32_t length, int64_t size) {
    return static_cast<int64_t>(offset) + static_cast<int64_t>(length) <= size;
}

std::string sectionText(const char* kind, uint32_t offset, uint32_t length) {
    return std::string("the ") + kind + " section (" + std::to_string(length) + " bytes at byte " +
           std::to_string(offset) + ")";
}

// Why neither preview of a binary-header file is read: the section the
// module chose, and what is wrong with it.
std::string headerReason(const std::string& path, const BinaryHeader& header, int64_t size) {
    const uint32_t psOffset = header.postScriptOffset;
    const uint32_t psLength = header.postScriptLength;
    const uint32_t wmfOffset = header.wmfOffset;
    const uint32_t wmfLength = header.wmfLength;
    const uint32_t tiffOffset = header.tiffOffset;
    const uint32_t tiffLength = header.tiffLength;
    const std::string damaged = "a binary-header EPS file whose sections are damaged: ";
    const std::string past = " runs past the end of the file (" + std::to_string(size) + " bytes)";
    if (!sectionFits(psOffset, psLength, size)) {
        return damaged + sectionText("PostScript", psOffset, psLength) + past;
    }
    if (tiffOffset != 0) {
        if (!sectionFits(tiffOffset, tiffLength, size)) {
            return damaged + sectionText("TIFF", tiffOffset, tiffLength) + past;
        }
        const std::string start = kernelBytes(path, tiffOffset, 4);
        if (start != kTiffLittle && start != kTiffBig) {
            return damaged + sectionText("TIFF", tiffOffset, tiffLength) +
                   " does not begin with a TIFF header";
        }
        return "a binary-header EPS file whose TIFF preview the TIFF filter does not read "
               "(damaged within, or of a compression, depth or layout it lacks)";
    }
    if (wmfOffset != 0) {
        if (!sectionFits(wmfOffset, wmfLength, size)) {
            return damaged + sectionText("WMF", wmfOffset, wmfLength) + past;
        }
        const std::string start = kernelBytes(path, wmfOffset, 4);
        const bool plain = start.size() == 4 && (start[0] == 1 || start[0] == 2) && start[1] == 0 &&
                           start[2] == 9 && start[3] == 0;
        if (start != kPlaceableWmf && !plain) {
            return damaged + sectionText("WMF", wmfOffset, wmfLength) +
                   " does not begin with a metafile header";
        }
        return "a binary-header EPS file whose WMF preview holds no bitmap the WMF filter reads (a "
               "drawing, or a compressed or device-palette bitmap)";
    }
    return "a binary-header EPS file whose header names no TIFF or WMF preview";
}

std::string depthsText() {
    std::string text;
    for (const int32_t depth : kLoaderDepths) {
        text += (text.empty() ? "" : ", ") + std::to_string(depth);
    }
    return text;
}

bool isSampleByte(uint8_t byte) {
    return (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'F') ||
           (byte >= 'a' && byte <= 'f') || byte == ' ' || byte == '\r' || byte == '\n' ||
           byte == '\t';
}

// After a raster load that ended early: the first byte of the sample text
// that is no hexadecimal digit, if binary samples are the cause.
std::optional<std::string> samplesReason(const ModuleBinding& module, const std::string& path) {
    const int64_t start = samplesStart(module, path);
    if (start < 0) return std::nullopt;
    const std::string samples = kernelBytes(path, start, kSampleLook);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const auto byte = static_cast<uint8_t>(samples[i]);
        if (isSampleByte(byte)) continue;
        char text[160];
        std::snprintf(text, sizeof text,
                      "the samples are not hexadecimal text (byte 0x%02X at byte %lld, %zu bytes "
                      "into the samples)",
                      byte, static_cast<long long>(start) + static_cast<long long>(i), i);
        return std::string(text);
    }
    return std::nullopt;
}

}  // namespace

std::string shellWord(const std::string& text) {
    const bool plain = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return isLetter(c) || (c >= '0' && c <= '9') || std::strchr("/._-+,:=@", c) != nullptr;
    });
    if (plain) return text;
    std::string quoted = "'";
    for (const char c : text) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

std::string roadOf(int32_t format, int32_t width, int32_t height, int32_t bitsPerPixel) {
    const char* kind = previewKind(format);
    const std::string road = kind != nullptr ? std::string(kind) + " preview" : "PostScript raster";
    return road + " " + std::to_string(width) + " x " + std::to_string(height) + ", " +
           std::to_string(bitsPerPixel) + (bitsPerPixel == 1 ? " bit" : " bits");
}

SectionRaster sectionRaster(const ModuleBinding& module, const std::string& path,
                            const BinaryHeader& header) {
    SectionRaster raster;
    // A section that is itself a binary-header file, read with --postscript:
    // its own sections are not looked into.
    if (PostScriptSection::showing()) return raster;
    const PostScriptSection section(path, header.postScriptOffset, header.postScriptLength);
    raster.status = identifyFile(module, path, raster.info);
    if (raster.status == ZvStatusNotRecognised) {
        if (std::optional<std::string> why = postScriptReason(kernelBytes(path, 0, kLookLimit))) {
            raster.why = Diagnosis{*why, {}};
        }
    }
    return raster;
}

std::optional<Diagnosis> diagnoseFile(const ModuleBinding& module, const std::string& path,
                                      int32_t status, const FileInfo* identified) {
    if (identified != nullptr && identified->format == EpsFormatRaster) {
        const int32_t depth = identified->bitsPerPixel;
        const bool loaderDepth =
            std::find(kLoaderDepths.begin(), kLoaderDepths.end(), depth) != kLoaderDepths.end();
        if (status == ZvStatusUnsupported && !loaderDepth) {
            return Diagnosis{"bits per pixel " + std::to_string(depth) +
                                 " is not a depth the loader reads (" + depthsText() + ")",
                             renderHint(path)};
        }
        if (status == ZvStatusTruncated) {
            const Look look = lookAt(kernelBytes(path, 0, kLookLimit));
            std::optional<std::string> why;
            if (look.found) why = sourceReason(look, true);
            if (!why) why = samplesReason(module, path);
            if (why) return Diagnosis{*why, renderHint(path)};
        }
        return std::nullopt;
    }
    if (status != ZvStatusNotRecognised) return std::nullopt;

    const std::string start = kernelBytes(path, 0, EPS_BINARY_HEADER_SIZE);
    const std::optional<BinaryHeader> header =
        start.size() == EPS_BINARY_HEADER_SIZE
            ? parseBinaryHeader(reinterpret_cast<const unsigned char*>(start.data()))
            : std::nullopt;
    if (header) {
        Diagnosis diagnosis{headerReason(path, *header, kernelSize(path)), {}};
        const SectionRaster raster = sectionRaster(module, path, *header);
        if (raster.status == ZvStatusOk) {
            diagnosis.hint = "its PostScript section holds a raster the module reads (" +
                             roadOf(raster.info) + "): zveps load --postscript " + shellWord(path) +
                             " " + shellWord(stemOf(path) + ".png");
        } else {
            diagnosis.hint = renderHint(path);
        }
        return diagnosis;
    }
    const std::optional<std::string> why = postScriptReason(kernelBytes(path, 0, kLookLimit));
    if (!why) return std::nullopt;
    return Diagnosis{std::string(kNotRead) + *why, renderHint(path)};
}

std::string explainStatus(const ModuleBinding& module, const std::string& path, int32_t status,
                          const FileInfo* identified) {
    return explainStatus(status, diagnoseFile(module, path, status, identified));
}

std::string explainLoadFailure(const ModuleBinding& module, const std::string& path, int32_t status,
                               const FileInfo& identified, uint32_t readBufferSize) {
    const std::optional<Diagnosis> diagnosis = diagnoseFile(module, path, status, &identified);
    if (!diagnosis) return loadFailureReason(status, identified, readBufferSize);
    return explainStatus(status, diagnosis);
}

std::string explainStatus(int32_t status, const std::optional<Diagnosis>& diagnosis) {
    if (!diagnosis) return statusReason(status);
    std::string line = status == ZvStatusNotRecognised
                           ? diagnosis->reason + " (status 0)"
                           : statusReason(status) + ": " + diagnosis->reason;
    if (!diagnosis->hint.empty()) line += "; " + diagnosis->hint;
    return line;
}

}  // namespace zveps
