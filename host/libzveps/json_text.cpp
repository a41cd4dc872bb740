#include "json_text.h"

#include <charconv>
#include <cstdio>

#include "shown_text.h"

namespace zveps {

namespace {

// Below this a byte is a control character, which JSON takes escaped only.
constexpr unsigned char kFirstPrintable = 0x20;

}  // namespace

std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (std::size_t at = 0; at < text.size();) {
        const char c = text[at];
        const auto byte = static_cast<unsigned char>(c);
        const std::size_t length = utf8SequenceAt(text, at);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < kFirstPrintable || length == 0) {
            // A control byte, or a byte of a name that is not UTF-8: the
            // character of the byte's value, so that the line stays JSON.
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out += escaped;
        } else {
            out.append(text, at, length);
            at += length;
            continue;
        }
        ++at;
    }
    return out + "\"";
}

std::string shortNumber(double value) {
    // A negative zero (a box's -0) prints as 0.
    value += 0.0;
    char text[32];
    const auto [end, error] =
        std::to_chars(text, text + sizeof text, value, std::chars_format::general, 6);
    if (error != std::errc()) return "?";
    return std::string(text, end);
}

}  // namespace zveps
