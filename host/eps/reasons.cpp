#include "reasons.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <set>
#include <vector>

#include <zvfeps/zveps.h>

#include "kernel_peek.h"

namespace zveps {

namespace {

// Bytes of sample text checked after a load that ended early: a stretch of
// binary samples shows in its first bytes.
constexpr std::size_t kSampleLook = std::size_t{64} * 1024;
// Bytes before "%!PS" that are still taken for a header put in front of a
// PostScript program (a print job's or a mail program's), not another file.
constexpr std::size_t kLeadLimit = 1024;
// What the module writes and reads in one statement.
constexpr int32_t kOperandsBefore = 3;
// The depths the hex raster loader reads.
constexpr std::array<int32_t, 5> kLoaderDepths = {1, 4, 8, 24, 32};

constexpr std::string_view kPostScriptMagic = "%!PS";
// The two byte orders of a TIFF header, each with its 0 byte.
constexpr std::string_view kTiffLittle{"II*\0", 4};
constexpr std::string_view kTiffBig{"MM\0*", 4};
constexpr std::string_view kPlaceableWmf = "\xD7\xCD\xC6\x9A";

// Each reason's name, in the order of its code.
constexpr std::array<const char*, 22> kReasonNames = {
    nullptr,
    "bytes-before-magic",
    "not-ps-magic",
    "no-raster-operator",
    "no-operator-near",
    "dictionary-image",
    "filtered-samples",
    "ascii85-samples",
    "binary-samples",
    "separate-sources",
    "component-count",
    "cr-line-ends",
    "operands-elsewhere",
    "operands-not-numbers",
    "section-past-end",
    "section-bad-start",
    "tiff-not-read",
    "wmf-not-read",
    "no-preview-named",
    "depth-not-loaded",
    "samples-not-hex",
    "samples-do-not-decode",
};
static_assert(kReasonNames.size() == ZVEPS_REASON_SAMPLES_DO_NOT_DECODE + 1,
              "a name for every reason");

std::string joined(const std::set<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
    return text;
}

bool sectionFits(uint32_t offset, uint32_t length, int64_t size) {
    return static_cast<int64_t>(offset) + static_cast<int64_t>(length) <= size;
}

std::string sectionText(const char* kind, uint32_t offset, uint32_t length) {
    return std::string("the ") + kind + " section (" + std::to_string(length) + " bytes at byte " +
           std::to_string(offset) + ")";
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

}  // namespace

const char* reasonName(int32_t code) {
    if (code < 0 || static_cast<std::size_t>(code) >= kReasonNames.size()) return nullptr;
    return kReasonNames[static_cast<std::size_t>(code)];
}

// Where the samples come from, when that is not hexadecimal text after the
// operator's statement: a dictionary's data source, a decoding filter (those
// named just before the operator, or, when it is called from a procedure set,
// any the program names), ASCII85 or binary strings. With nearOnly, for a
// raster the module found, only a dictionary or the filters named just
// before the operator: the samples themselves show the rest.
std::optional<Reason> sourceReason(const Look& look, bool nearOnly) {
    if (look.before == ">>") {
        return Reason{ZVEPS_REASON_DICTIONARY_IMAGE,
                      "the image is given by a dictionary (<< /ImageType 1 ... >> " + look.op +
                          "), not by operands the module reads"};
    }
    const bool near = !look.filtersNear.empty() || nearOnly;
    const std::set<std::string>& filters = near ? look.filtersNear : look.filters;
    // Filters named only in a procedure set may decode a drawing's data as
    // well as a raster's: the words do not claim samples the file may lack.
    if (look.filterUsed && !filters.empty() && !near) {
        return Reason{ZVEPS_REASON_FILTERED_SAMPLES,
                      "a procedure set runs its data through decoding filters (" + joined(filters) +
                          "): a vector drawing, or a raster whose samples are not hexadecimal "
                          "text"};
    }
    if (look.filterUsed && !filters.empty()) {
        return Reason{ZVEPS_REASON_FILTERED_SAMPLES,
                      "the samples are run through a decoding filter (" + joined(filters) +
                          " filter), not hexadecimal text"};
    }
    if (nearOnly) return std::nullopt;
    if (look.ascii85) {
        return Reason{ZVEPS_REASON_ASCII85_SAMPLES,
                      "the samples are ASCII85, not hexadecimal text"};
    }
    if (look.readstringNear && !look.readstringDefined) {
        return Reason{ZVEPS_REASON_BINARY_SAMPLES,
                      "the samples are binary (readstring), not hexadecimal text"};
    }
    return std::nullopt;
}

// Why the module finds no raster in the PostScript program text.
std::optional<Reason> postScriptReason(std::string_view text) {
    if (text.substr(0, kPostScriptMagic.size()) != kPostScriptMagic) {
        const std::size_t at = text.substr(0, kLeadLimit).find(kPostScriptMagic);
        if (at != std::string_view::npos) {
            return Reason{ZVEPS_REASON_BYTES_BEFORE_MAGIC,
                          std::to_string(at) + " bytes stand before the %!PS that must begin it"};
        }
        if (text.substr(0, 2) == "%!") {
            return Reason{ZVEPS_REASON_NOT_PS_MAGIC, "it begins with %! but not %!PS"};
        }
        return std::nullopt;
    }
    const Look look = lookAt(text);
    if (!look.found && text.size() >= kLookLimit) {
        return Reason{ZVEPS_REASON_NO_OPERATOR_NEAR,
                      "no image or colorimage operator in its first " + std::to_string(kLookLimit) +
                          " bytes, as far as the host looks"};
    }
    if (!look.found) {
        return Reason{ZVEPS_REASON_NO_RASTER_OPERATOR,
                      "it has no image or colorimage operator (a vector drawing, or a program that "
                      "builds its raster by other means)"};
    }
    if (std::optional<Reason> why = sourceReason(look, false)) return why;
    const std::string& op = look.op;
    std::vector<std::string> words = statementBefore(text, look.opOffset);
    if (op == "colorimage" && words.size() >= 2) {
        const std::string& count = words.back();
        // The module reads the count from the word's last character; one
        // component has one source, whatever the word before it says.
        const char last = count.back();
        if (words[words.size() - 2] == "true" && (last == '3' || last == '4')) {
            return Reason{
                ZVEPS_REASON_SEPARATE_SOURCES,
                "colorimage takes each component from a source of its own (true before the "
                "count); the module reads interleaved samples only"};
        }
        if (last != '1' && last != '3' && last != '4') {
            return Reason{ZVEPS_REASON_COMPONENT_COUNT,
                          "colorimage's component count " + count + " is not 1, 3 or 4"};
        }
    }
    if (look.crAlone) {
        return Reason{
            ZVEPS_REASON_CR_LINE_ENDS,
            "its lines end with CR alone; the module reads lines that end with LF or CR LF"};
    }
    if (!words.empty() && words.front() == "gsave") words.erase(words.begin());
    const auto operands = static_cast<int32_t>(words.size());
    if (operands < kOperandsBefore || !(isNumber(words[0]) || isNumber(words[2]))) {
        return Reason{
            ZVEPS_REASON_OPERANDS_ELSEWHERE,
            std::string("the ") + op +
                " operator stands in a statement of its own, its operands in earlier statements"};
    }
    return Reason{
        ZVEPS_REASON_OPERANDS_NOT_NUMBERS,
        std::string("the operands of ") + op +
            " are not numbers, or names defined as numbers, in the places the module reads them"};
}

// Why neither preview of a binary-header file is read: the section the
// module chose, and what is wrong with it.
Reason headerReason(const std::string& path, const BinaryHeader& header, int64_t size) {
    const uint32_t psOffset = header.postScriptOffset;
    const uint32_t psLength = header.postScriptLength;
    const uint32_t wmfOffset = header.wmfOffset;
    const uint32_t wmfLength = header.wmfLength;
    const uint32_t tiffOffset = header.tiffOffset;
    const uint32_t tiffLength = header.tiffLength;
    const std::string damaged = "a binary-header EPS file whose sections are damaged: ";
    const std::string past = " runs past the end of the file (" + std::to_string(size) + " bytes)";
    if (!sectionFits(psOffset, psLength, size)) {
        return {ZVEPS_REASON_SECTION_PAST_END,
                damaged + sectionText("PostScript", psOffset, psLength) + past};
    }
    if (tiffOffset != 0) {
        if (!sectionFits(tiffOffset, tiffLength, size)) {
            return {ZVEPS_REASON_SECTION_PAST_END,
                    damaged + sectionText("TIFF", tiffOffset, tiffLength) + past};
        }
        const std::string start = kernelBytes(path, tiffOffset, 4);
        if (start != kTiffLittle && start != kTiffBig) {
            return {ZVEPS_REASON_SECTION_BAD_START,
                    damaged + sectionText("TIFF", tiffOffset, tiffLength) +
                        " does not begin with a TIFF header"};
        }
        return {ZVEPS_REASON_TIFF_NOT_READ,
                "a binary-header EPS file whose TIFF preview the TIFF filter does not read "
                "(damaged within, or of a compression, depth or layout it lacks)"};
    }
    if (wmfOffset != 0) {
        if (!sectionFits(wmfOffset, wmfLength, size)) {
            return {ZVEPS_REASON_SECTION_PAST_END,
                    damaged + sectionText("WMF", wmfOffset, wmfLength) + past};
        }
        const std::string start = kernelBytes(path, wmfOffset, 4);
        const bool plain = start.size() == 4 && (start[0] == 1 || start[0] == 2) && start[1] == 0 &&
                           start[2] == 9 && start[3] == 0;
        if (start != kPlaceableWmf && !plain) {
            return {ZVEPS_REASON_SECTION_BAD_START, damaged +
                                                        sectionText("WMF", wmfOffset, wmfLength) +
                                                        " does not begin with a metafile header"};
        }
        return {
            ZVEPS_REASON_WMF_NOT_READ,
            "a binary-header EPS file whose WMF preview holds no bitmap the WMF filter reads (a "
            "drawing, or a compressed or device-palette bitmap)"};
    }
    return {ZVEPS_REASON_NO_PREVIEW_NAMED,
            "a binary-header EPS file whose header names no TIFF or WMF preview"};
}

// After a raster load that ended early: the first byte of the sample text
// that is no hexadecimal digit, if binary samples are the cause.
std::optional<Reason> samplesReason(const ModuleBinding& module, const std::string& path) {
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
        return Reason{ZVEPS_REASON_SAMPLES_NOT_HEX, std::string(text)};
    }
    return std::nullopt;
}

std::optional<Reason> depthReason(int32_t bitsPerPixel) {
    if (std::find(kLoaderDepths.begin(), kLoaderDepths.end(), bitsPerPixel) !=
        kLoaderDepths.end()) {
        return std::nullopt;
    }
    return Reason{ZVEPS_REASON_DEPTH_NOT_LOADED, "bits per pixel " + std::to_string(bitsPerPixel) +
                                                     " is not a depth the loader reads (" +
                                                     depthsText() + ")"};
}

}  // namespace zveps
