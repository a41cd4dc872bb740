// The host's PostScript tokenizer: the raster operator found where a
// PostScript scanner finds it, and what stands around it.
#include "ps_tokenizer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zveps {
namespace {

// One text and what lookAt must report for it; op and before are compared only when found is true,
// so the other cases leave them empty.
struct LookCase {
    const char* name;
    std::string text;
    bool found;
    const char* op;
    const char* before;
};

class LookAt : public ::testing::TestWithParam<LookCase> {};

TEST_P(LookAt, FindsTheFirstRasterOperator) {
    const LookCase& c = GetParam();
    const Look look = lookAt(c.text);
    EXPECT_EQ(look.found, c.found);
    // Without an operator there is nothing to compare the remaining fields with.
    if (!c.found) return;
    EXPECT_EQ(look.op, c.op);
    EXPECT_EQ(look.before, c.before);
    // The offset must point at the operator in the original text, not at an earlier mention in a
    // string or comment.
    EXPECT_EQ(c.text.compare(look.opOffset, look.op.size(), look.op), 0);
}

// The hex digits 696d616765 spell "image" and must not match, while the real operator after them
// does, with an empty before. An escaped parenthesis leaves its string open, so the search goes on
// to colorimage. A literal name such as /image doesn't count, nor does imagemask.
INSTANTIATE_TEST_SUITE_P(
    Texts, LookAt,
    ::testing::Values(
        LookCase{"Plain", "%!PS\n8 8 8 [8 0 0 -8 0 8] {<ab>} image\n", true, "image", "}"},
        LookCase{"InComment", "%!PS\n% image here\n", false, "", ""},
        LookCase{"InString", "%!PS\n(an image, (nested) image) show\n", false, "", ""},
        LookCase{"EscapedParen", "%!PS\n(a \\) image) show 1 1 8 [] {} colorimage\n", true,
                 "colorimage", "}"},
        LookCase{"InHexString", "%!PS\n<696d616765> image\n", true, "image", ""},
        LookCase{"InAscii85", "%!PS\n<~image~> pop\n", false, "", ""},
        LookCase{"Dictionary", "%!PS\n<< /ImageType 1 >> image\n", true, "image", ">>"},
        LookCase{"NameIsNoOperator", "%!PS\n/image load pop\n", false, "", ""},
        LookCase{"PartOfAWord", "%!PS\nmyimage imagemask\n", false, "", ""}),
    [](const ::testing::TestParamInfo<LookCase>& param) { return param.param.name; });

// Filter names keep their slash. FlateDecode is defined a line above the operator and still counts
// as near, so both sets are equal here.
TEST(LookAt, NamesTheFiltersNearTheOperatorApartFromTheOthers) {
    const Look look = lookAt(
        "%!PS\n/f /FlateDecode def\n{ currentfile /ASCIIHexDecode filter } 8 8 8 [] image\n");
    EXPECT_TRUE(look.filterUsed);
    EXPECT_EQ(look.filters, (std::set<std::string>{"/ASCIIHexDecode", "/FlateDecode"}));
    EXPECT_EQ(look.filtersNear, (std::set<std::string>{"/ASCIIHexDecode", "/FlateDecode"}));
}

TEST(LookAt, SeesReadstringAsciiAndLoneCarriageReturns) {
    // One carriage return without a line feed after it is enough to set crAlone, though the text
    // also ends in a line feed; the CR LF pair in the second text doesn't set it.
    const Look binary = lookAt("%!PS\r8 8 8 [] {currentfile s readstring pop} image\n");
    EXPECT_TRUE(binary.readstringNear);
    EXPECT_FALSE(binary.readstringDefined);
    EXPECT_TRUE(binary.crAlone);
    const Look defined = lookAt("%!PS\r\n/readstring {} def <~ab~> 8 8 8 [] {} image\n");
    EXPECT_TRUE(defined.readstringDefined);
    EXPECT_TRUE(defined.ascii85);
    EXPECT_FALSE(defined.crAlone);
}

// Going back from the operator, the two lines of numbers join its own line and gsave ends the
// walk. Braces are dropped, but square brackets stay on their words, as in "[12" and "8]".
TEST(StatementBefore, JoinsLinesWithoutLettersAsTheStatementReaderDoes) {
    const std::string text = "%!PS\ngsave\n12 8 8\n[12 0 0 -8 0 8]\n{currentfile} image\n";
    const std::vector<std::string> words = statementBefore(text, text.find("image"));
    EXPECT_EQ(words, (std::vector<std::string>{"12", "8", "8", "[12", "0", "0", "-8", "0", "8]",
                                               "currentfile"}));
}

// The 12 in the definition of w must not be taken for an operand of image.
TEST(StatementBefore, StopsAtACommentOrALineWithLetters) {
    const std::string text = "%!PS\n/w 12 def\n% the picture\n8 8 1\n{x} image\n";
    EXPECT_EQ(statementBefore(text, text.find("image")),
              (std::vector<std::string>{"8", "8", "1", "x"}));
}

// A bracket may cling to a number because statementBefore leaves it there, but at least one digit
// is needed and a minus sign is refused.
TEST(IsNumber, TakesDigitsWithBracketsOnly) {
    EXPECT_TRUE(isNumber("12"));
    EXPECT_TRUE(isNumber("[12"));
    EXPECT_TRUE(isNumber("8]"));
    EXPECT_FALSE(isNumber("[]"));
    EXPECT_FALSE(isNumber("-8"));
    EXPECT_FALSE(isNumber("w"));
}

}  // namespace
}  // namespace zveps
