// The ways forward as argument lists and as the error line's text.
#include "hints.h"

#include <gtest/gtest.h>

namespace zveps {
namespace {

// A word of plain path characters passes bare; a space, a quote or a dollar sign puts the whole
// word in single quotes.
TEST(ShellWord, QuotesWhatAShellWouldSplitOrExpand) {
    EXPECT_EQ(shellWord("dir/a-b_c.eps"), "dir/a-b_c.eps");
    EXPECT_EQ(shellWord("a b.eps"), "'a b.eps'");
    // A single quote can't stand inside single quotes, so it closes them, follows as an escaped
    // quote and opens them again.
    EXPECT_EQ(shellWord("it's.eps"), "'it'\\''s.eps'");
    EXPECT_EQ(shellWord("$HOME"), "'$HOME'");
    // Without the quotes an empty argument would vanish from the command line.
    EXPECT_EQ(shellWord(""), "''");
}

TEST(HintText, JoinsEachSentenceAndItsCommandAsTheErrorLineGivesThem) {
    // The second hint has no command, so its sentence ends without a colon.
    const std::vector<Hint> hints = {{"render it", {"gs", "-sOutputFile=a b.png", "a b.eps"}},
                                     {"or leave out --postscript to read its TIFF preview", {}}};
    EXPECT_EQ(hintText(hints),
              "render it: gs -sOutputFile='a b.png' 'a b.eps'; or leave out --postscript to read "
              "its TIFF preview");
}

TEST(SectionLoadHint, IsTheLoadThatReadsTheSection) {
    const Hint hint = sectionLoadHint("dir/x.eps", "the module", "PostScript raster 2 x 2, 8 bits");
    EXPECT_EQ(hint.argv, (std::vector<std::string>{"zveps", "load", "--postscript", "dir/x.eps",
                                                   "dir/x.png"}));
}

}  // namespace
}  // namespace zveps
