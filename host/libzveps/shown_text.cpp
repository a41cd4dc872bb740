/*
 * Decides which bytes form well-formed UTF-8 and makes a name fit to show on a terminal. shownText
 * steps through the text by the lengths utf8SequenceAt gives, decodes each sequence with
 * codePointAt, and sends what must not appear raw to escapeBytes. jsonString relies on
 * utf8SequenceAt too, so a change in what it accepts also changes the JSON.
 */
#include "shown_text.h"

#include <cstdint>
#include <cstdio>

namespace zveps {

namespace {

// The first code point of each sequence length, below which the form is
// overlong, and the last code point there is.
constexpr uint32_t kFirstOfTwo = 0x80;
constexpr uint32_t kFirstOfThree = 0x800;
constexpr uint32_t kFirstOfFour = 0x10000;
constexpr uint32_t kLastCodePoint = 0x10FFFF;
// Surrogates are halves of UTF-16 pairs and stand for no character of their own, so UTF-8 does not
// allow them.
constexpr uint32_t kFirstSurrogate = 0xD800;
constexpr uint32_t kLastSurrogate = 0xDFFF;
// The C1 controls, which terminals take for commands as they do ESC.
constexpr uint32_t kFirstC1 = 0x80;
constexpr uint32_t kLastC1 = 0x9F;
constexpr unsigned char kDelete = 0x7F;
constexpr unsigned char kFirstPrintable = 0x20;

// Expects length bytes from at on, already checked. The shift leaves the lead byte's payload bits:
// for length 2 the mask is 0x1F, so C3 A9 gives 3, then 3 << 6 | 0x29 = 0xE9.
uint32_t codePointAt(const std::string& text, std::size_t at, std::size_t length) {
    const auto lead = static_cast<unsigned char>(text[at]);
    uint32_t value = length == 1 ? lead : lead & (0x7Fu >> length);
    for (std::size_t i = 1; i < length; ++i) {
        value = (value << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3Fu);
    }
    return value;
}

void escapeBytes(std::string& out, const std::string& text, std::size_t at, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        char escaped[8];
        // The cast through unsigned char keeps a negative char from widening: byte E9 prints as
        // \xE9, not \xFFFFFFE9.
        std::snprintf(escaped, sizeof escaped, "\\x%02X",
                      static_cast<unsigned>(static_cast<unsigned char>(text[at + i])));
        out += escaped;
    }
}

}  // namespace

std::size_t utf8SequenceAt(const std::string& text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    // C0 and C1 could only start overlong forms and F5 upward only code points past the last, so
    // they get 0, as do the continuation bytes 80 to BF.
    const std::size_t length = lead < 0x80                    ? 1
                               : lead >= 0xC2 && lead <= 0xDF ? 2
                               : lead >= 0xE0 && lead <= 0xEF ? 3
                               : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                              : 0;
    // Must precede the loop, which reads up to length - 1 bytes further on.
    if (length == 0 || at + length > text.size()) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((static_cast<unsigned char>(text[at + i]) & 0xC0u) != 0x80u) return 0;
    }
    const uint32_t value = codePointAt(text, at, length);
    const uint32_t first = length == 1   ? 0
                           : length == 2 ? kFirstOfTwo
                           : length == 3 ? kFirstOfThree
                                         : kFirstOfFour;
    // The lead byte alone does not settle this: E0 80 80 decodes to 0, below 0x800, and F4 90 80
    // 80 to 0x110000, past the last code point.
    if (value < first || value > kLastCodePoint) return 0;
    if (value >= kFirstSurrogate && value <= kLastSurrogate) return 0;
    return length;
}

std::string shownText(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = utf8SequenceAt(text, at);
        const auto byte = static_cast<unsigned char>(text[at]);
        if (length == 0) {
            // Only one byte is given up, so the next is judged afresh and a good character after a
            // stray byte survives.
            escapeBytes(out, text, at, 1);
            ++at;
            continue;
        }
        const uint32_t value = codePointAt(text, at, length);
        // The byte tests can match only one-byte sequences, as longer ones start at C2 or above.
        // The C1 controls take two bytes and need the code point: U+009B comes out as \xC2\x9B.
        if (byte < kFirstPrintable || byte == kDelete || (value >= kFirstC1 && value <= kLastC1)) {
            escapeBytes(out, text, at, length);
        } else {
            out.append(text, at, length);
        }
        at += length;
    }
    return out;
}

}  // namespace zveps
