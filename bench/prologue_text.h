// The statements a page's resources bring before its picture: procedure
// definitions, drawing statements and comments, about 1 MB of them. The
// reader's and the producers' benches read the same text.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

namespace zvbench {

inline constexpr std::size_t kPrologueBytes = std::size_t{1} << 20;
// Definitions among the statements: fewer than the module's definition
// table holds (500), more than the producers' reader keeps (256).
inline constexpr int kProcedures = 400;

inline std::string prologue() {
    std::string text;
    text.reserve(kPrologueBytes + 256);
    for (int n = 0; text.size() < kPrologueBytes; ++n) {
        // Each piece is a word of the line, or the text between words.
        const std::string k = std::to_string(n);
        const auto append = [&text](std::initializer_list<std::string_view> pieces) {
            for (const std::string_view piece : pieces) text += piece;
        };
        if (n % 4 == 0 && n / 4 < kProcedures) {
            append({"/proc", k, " {\r\ngsave 0.5 setgray newpath\r\n", k, " ", k, " moveto ", k,
                    " 1 add ", k, " 2 add lineto stroke\r\ngrestore\r\n} def\r\n"});
        } else if (n % 4 == 1) {
            append({"% resource line ", k, ": the page's own procedures and their comments\r\n"});
        } else {
            append({"gsave ", k, " ", k, " translate 1 1 scale grestore\r\n"});
        }
    }
    return text;
}

}  // namespace zvbench
