// The statement reader and the token picker: the documented statements,
// the line-end and definition rules, the length limit at the buffer's edge,
// and every way of picking a word.
#include "statement_reader.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <zvfeps/zvcore.h>

#include "kernel_binding.h"
#include "test_files.h"

namespace {

// An open kernel handle on a scratch file holding bytes.
class ScratchFile {
public:
    explicit ScratchFile(const std::string& bytes) {
        const std::string path = zvtest::scratchPath("statements.ps");
        zvtest::writeBytes(path, bytes);
        handle_ = coreOpenFile(path.c_str(), CORE_OPEN_READ, CORE_MODE_READ);
    }
    ~ScratchFile() {
        if (handle_ >= 0) coreCloseFile(handle_);
    }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    int32_t handle() const { return handle_; }
    int32_t position() const { return coreSeekFile(handle_, 0, CORE_SEEK_CUR); }

private:
    int32_t handle_ = -1;
};

constexpr int32_t kAnyPosition = -1;

// The reader's answer as the documented examples give it: 1 for a statement
// read, -1 for a read that ended without one.
int32_t documented(bool read) { return read ? 1 : -1; }

struct Call {
    int32_t result;
    std::string statement;
    int32_t position = kAnyPosition;
};

struct StatementCase {
    const char* name;
    std::string bytes;
    std::string alias;
    std::vector<Call> calls;
};

const std::string kCrLf = "\r\n";

std::vector<StatementCase> statementCases() {
    const std::string dopic =
        "/dopic {\r\ngsave\r\nwidth height 8\r\n"
        "[width 0 0 height neg 0 height]\r\n"
        "{currentfile picstr readhexstring pop}\r\nimage\r\ngrestore\r\n"
        "} def\r\n";
    const std::string imageLines =
        "100 100 8\r\n[100 0 0 -100 0 100]\r\n"
        "{currentfile picstr readhexstring pop}\r\nimage\r\n";
    return {
        {"DefinitionTakesItsLineEnd", "/width 100 def\r\nx", "", {{1, "/width 100 def", 16}}},
        {"HeaderLine", "%!PS-Adobe-3.0 EPSF-3.0\r\n", "", {{1, "%!PS-Adobe-3.0 EPSF-3.0", 25}}},
        {"ProcedureOverManyLines",
         dopic,
         "",
         {{1,
           "/dopic gsave width height 8 [width 0 0 height neg 0 height] currentfile picstr "
           "readhexstring pop image grestore def",
           static_cast<int32_t>(dopic.size())}}},
        {"TwoDefinitionsOnOneLine",
         "/a 1 def /b 2 def\r\n",
         "",
         {{1, "/a 1 def", 8}, {1, " /b 2 def", 19}}},
        {"LinesWithoutLettersRunOn",
         imageLines,
         "",
         {{1, "100 100 8[100 0 0 -100 0 100]currentfile picstr readhexstring pop"},
          {1, "image", static_cast<int32_t>(imageLines.size())}}},
        {"AliasClosesLikeDef", "/x {1 2 add} bd\r\n", "bd", {{1, "/x 1 2 add bd", 17}}},
        {"AliasAfterTwoNamesClosesBoth", "/sv /save ld\r\n", "ld", {{1, "/sv /save ld", 14}}},
        {"WithoutTheAliasDefinitionsStayOpen",
         "/sv /save ld\r\n/y 5 def\r\n",
         "",
         {{-1, "/sv /save ld /y 5 def", 24}}},
        {"CrWithoutLf", "abc\rdef", "", {{-1, "abc", 5}}},
        {"DefAtTheEndOfTheFile", "/x 5 def", "", {{-1, "/x 5 def", 8}}},
        {"CrAtTheEndOfTheFile", "abc\r", "", {{-1, "abc", 4}}},
        {"LfAloneEndsALine", "abc\ndef\n", "", {{1, "abc", 4}, {1, "def", 8}}},
        {"NumbersJoinTheNextLine", "100 200\r\nmoveto\r\n", "", {{1, "100 200moveto"}}},
        {"EmptyAndBlankLinesJoinToo", "\r\n \r\n100\r\n\r\nx\r\n", "", {{1, " 100x"}}},
        {"SlashInACommentOpensADefinition",
         "%%Title: /x\r\nfoo\r\n1 def\r\nnext\r\n",
         "",
         {{1, "%%Title: /x foo 1 def"}, {1, "next"}}},
        {"SlashInACommentOutlastsLaterDefinitions",
         "%%Title: /x\r\n/a 1 def\r\n",
         "",
         {{-1, "%%Title: /x /a 1 def"}}},
        {"SlashBeforeADigitOpensNothing", "/a /1 def\r\nb\r\n", "", {{1, "/a /1 def"}}},
        {"UndefClosesToo", "/x 1 undef\r\n", "", {{1, "/x 1 undef"}}},
        {"DefInAProcedureBodyDoesNotClose", "/p {1 def 2} def\r\n", "", {{1, "/p 1 def 2 def"}}},
        {"NestedDefinitionClosesInsideBraces",
         "/p {/q 1 def 2} def\r\n",
         "",
         {{1, "/p /q 1 def 2 def"}}},
        {"AliasInsideBracesDoesNotClose", "/p {1 bd} bd\r\n", "bd", {{1, "/p 1 bd bd"}}},
        {"LeadingTabIsKept", "\tx\r\n", "", {{1, "\tx"}}},
        {"LeadingSpacesKeepOneAndASeparator", "  x\r\n", "", {{1, "  x"}}},
        {"TabAfterDefJoinsTheLine", "/x 5 def\tmore text\r\n", "", {{1, "/x 5 def more text", 20}}},
        {"ReadAheadOf7FStartsTheNextStatement",
         "/x 5 def\x7Fy\r\n",
         "",
         {{1, "/x 5 def", 8}, {1, "\x7Fy", 12}}},
        {"ReadAheadOfAHighByteJoins", "/x 5 def\x80y\r\n", "", {{1, "/x 5 def\x80y", 12}}},
    };
}

// How the reader takes its bytes: from the kernel's view of the read
// buffer, or by one call for each, as with a host's kernel that has no view.
enum class Bytes { Viewed, ByCalls };

// The kernel's view bound or not for one test, and unbound after it, as the
// other tests of this binary read.
class ByteRoad {
public:
    explicit ByteRoad(Bytes bytes) {
        if (bytes == Bytes::Viewed) {
            zv::bindKernelServices();
            EXPECT_NE(zv::kernelReadView(), nullptr) << "the kernel shows no read buffer";
        }
    }
    ~ByteRoad() { zv::unbindKernelServices(); }
    ByteRoad(const ByteRoad&) = delete;
    ByteRoad& operator=(const ByteRoad&) = delete;
};

class StatementExamples : public testing::TestWithParam<std::tuple<StatementCase, Bytes>> {};

TEST_P(StatementExamples, ReadAsDocumented) {
    const StatementCase& c = std::get<0>(GetParam());
    const ByteRoad road(std::get<1>(GetParam()));
    ScratchFile file(c.bytes);
    ASSERT_GE(file.handle(), 0);
    std::vector<char> buffer(zv::kStatementBufferSize, '\0');
    for (size_t i = 0; i < c.calls.size(); ++i) {
        SCOPED_TRACE("call " + std::to_string(i + 1));
        const Call& call = c.calls[i];
        EXPECT_EQ(documented(zv::readStatement(file.handle(), buffer.data(), c.alias.c_str())),
                  call.result);
        EXPECT_EQ(std::string(buffer.data()), call.statement);
        if (call.position != kAnyPosition) {
            EXPECT_EQ(file.position(), call.position);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Reader, StatementExamples,
                         testing::Combine(testing::ValuesIn(statementCases()),
                                          testing::Values(Bytes::Viewed, Bytes::ByCalls)),
                         [](const testing::TestParamInfo<std::tuple<StatementCase, Bytes>>& param) {
                             return std::string(std::get<0>(param.param).name) +
                                    (std::get<1>(param.param) == Bytes::Viewed ? "_Viewed"
                                                                               : "_ByCalls");
                         });

// A prologue several times the kernel's read buffer, whose statements end,
// look ahead and run on across the buffer's edges: both roads read the same
// statements and leave the file at the same places.
TEST(StatementReader, BothByteRoadsReadTheSameStatementsAcrossBlocks) {
    std::string bytes;
    for (int i = 0; bytes.size() < 3 * 65536 + 500; ++i) {
        bytes += "/n" + std::to_string(i) + " " + std::to_string(i * 7) + " def";
        bytes += (i % 3 == 0) ? "\r\n" : (i % 3 == 1 ? " " : "\x01");
        bytes += "gsave " + std::to_string(i) + " 2 translate grestore\r\n% a comment\r\n";
        if (i % 5 == 0) bytes += "/p {\r\n1 2 add\r\n} bind def\r\n";
    }
    const auto readAll = [&bytes](Bytes road) {
        const ByteRoad bound(road);
        ScratchFile file(bytes);
        std::vector<std::pair<std::string, int32_t>> read;
        std::vector<char> buffer(zv::kStatementBufferSize, '\0');
        while (zv::readStatement(file.handle(), buffer.data(), "")) {
            read.emplace_back(buffer.data(), file.position());
        }
        read.emplace_back(buffer.data(), file.position());
        return read;
    };
    const auto viewed = readAll(Bytes::Viewed);
    EXPECT_GT(viewed.size(), 3000U);
    EXPECT_EQ(viewed, readAll(Bytes::ByCalls));
}

// A read routine that a host put in force sees every byte's call, one byte
// each, with the view bound.
int32_t oneByteCalls = 0;
int32_t otherCalls = 0;
CoreReadRoutine kernelRead = nullptr;
int32_t ZVAPI countingRead(int32_t handle, void* buffer, int32_t count, uint32_t passThrough) {
    ++(count == 1 ? oneByteCalls : otherCalls);
    return kernelRead(handle, buffer, count, passThrough);
}

TEST(StatementReader, AnExchangedReadRoutineGetsACallForEveryByte) {
    const ByteRoad road(Bytes::Viewed);
    const std::string bytes = "gsave 1 2 translate\r\n/x 5 def y\r\n";
    ScratchFile file(bytes);
    CoreRoutine slot = reinterpret_cast<CoreRoutine>(countingRead);
    coreExchangeIoRoutines(nullptr, &slot, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                           nullptr, nullptr);
    kernelRead = reinterpret_cast<CoreReadRoutine>(slot);
    std::vector<char> buffer(zv::kStatementBufferSize, '\0');
    EXPECT_TRUE(zv::readStatement(file.handle(), buffer.data(), ""));
    EXPECT_TRUE(zv::readStatement(file.handle(), buffer.data(), ""));
    coreExchangeIoRoutines(nullptr, &slot, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                           nullptr, nullptr);
    EXPECT_STREQ(buffer.data(), "/x 5 def");
    // Every byte up to the space after def, and the look ahead at it.
    EXPECT_EQ(oneByteCalls, static_cast<int32_t>(bytes.find(" y")) + 1);
    EXPECT_EQ(otherCalls, 0);
}

TEST(StatementReader, CallThatStoresNothingLeavesTheBuffer) {
    ScratchFile file("\r\n123");
    std::vector<char> buffer(zv::kStatementBufferSize, '\0');
    std::strcpy(buffer.data(), "earlier");
    EXPECT_FALSE(zv::readStatement(file.handle(), buffer.data(), ""));
    // "123" was stored: a call that stored something leaves its own text.
    EXPECT_STREQ(buffer.data(), "123");

    ScratchFile empty("\r\n\r\n");
    std::strcpy(buffer.data(), "earlier");
    EXPECT_FALSE(zv::readStatement(empty.handle(), buffer.data(), ""));
    EXPECT_STREQ(buffer.data(), "earlier");
}

// The shape of a statement read: the length of its text, which a NUL from
// the file ends early, and where its separators stand, so that a caller can
// walk the words without a pass over the characters.
TEST(StatementReader, ShapeGivesTheLengthAndTheSeparators) {
    struct ShapeCase {
        std::string bytes;
        std::string text;
        std::vector<uint16_t> separators;
    };
    const std::vector<ShapeCase> cases = {
        {"gsave  2\t4 translate\r\n", "gsave 2 4 translate", {5, 7, 9}},
        // The first space is stored as it came; only the second separates.
        {"  x y\r\n", "  x y", {1, 3}},
        // Line ends inside a definition, and a slash after a separator.
        {"/p {\r\n1 2\r\n} def\r\n", "/p 1 2 def", {2, 4, 6}},
        {"x /b 1 def\r\n", "x /b 1 def", {1, 4, 6}},
        // A blank stored after a leading slash ends a word too.
        {"/ 5 def\r\n", "/ 5 def", {1, 3}},
        // The separators after a NUL are no part of the text.
        {std::string("a b\0c d\r\n", 9), "a b", {1}},
        {std::string("a \0c d\r\n", 8), "a ", {1}},
    };
    for (const ShapeCase& c : cases) {
        SCOPED_TRACE(c.text);
        ScratchFile file(c.bytes);
        std::vector<char> buffer(zv::kStatementBufferSize, '\0');
        zv::StatementShape shape;
        ASSERT_TRUE(zv::readStatement(file.handle(), buffer.data(), "", &shape));
        EXPECT_EQ(std::string(buffer.data()), c.text);
        EXPECT_EQ(shape.length, static_cast<int32_t>(c.text.size()));
        const std::vector<uint16_t> separators(shape.separators.begin(),
                                               shape.separators.begin() + shape.separatorCount);
        EXPECT_EQ(separators, c.separators);
    }
}

// The length limit at the buffer's edge. A canary past the 5000 bytes shows
// that nothing is written outside them.
class StatementLimit : public testing::Test {
protected:
    static constexpr size_t kCanary = 16;

    StatementLimit() : buffer_(zv::kStatementBufferSize + kCanary, '#') {}

    int32_t read(ScratchFile& file, const char* alias) {
        return documented(zv::readStatement(file.handle(), buffer_.data(), alias));
    }
    std::string stored() const { return std::string(buffer_.data()); }
    bool untouchedFrom(size_t offset) const {
        for (size_t i = offset; i < buffer_.size(); ++i) {
            if (buffer_[i] != '#') return false;
        }
        return true;
    }

    std::vector<char> buffer_;
};

TEST_F(StatementLimit, StatementOf4997CharactersEnds) {
    ScratchFile file(std::string(4997, 'a') + kCrLf);
    EXPECT_EQ(read(file, ""), 1);
    EXPECT_EQ(stored(), std::string(4997, 'a'));
}

TEST_F(StatementLimit, ByteAfter4998CharactersEndsTheRead) {
    ScratchFile file(std::string(4998, 'a') + kCrLf);
    EXPECT_EQ(read(file, ""), -1);
    EXPECT_EQ(stored(), std::string(4998, 'a'));
    // The CR that found the statement full was consumed.
    EXPECT_EQ(file.position(), 4999);
}

TEST_F(StatementLimit, SeparatorSlashAndByteFitAfter4996) {
    // 4996 characters, then a separator, a slash and "b" make 4999; the alias
    // "b" closes the statement there.
    ScratchFile file(std::string(4996, 'a') + " /bX");
    EXPECT_EQ(read(file, "b"), 1);
    EXPECT_EQ(stored(), std::string(4996, 'a') + " /b");
    EXPECT_TRUE(untouchedFrom(zv::kStatementBufferSize));
}

TEST_F(StatementLimit, SeparatorSlashAndByteAfter4997EndWithoutStoring) {
    // Stored, they would make 5000 characters, and the terminator one byte
    // past the buffer.
    ScratchFile file(std::string(4997, 'a') + " /bX");
    EXPECT_EQ(read(file, "b"), -1);
    EXPECT_EQ(stored(), std::string(4997, 'a'));
    EXPECT_TRUE(untouchedFrom(4998));
    EXPECT_EQ(file.position(), 5000);
}

TEST(StatementReader, EndlessSlashesAndBracesEnd) {
    // Nothing here is stored, so only the end of the file ends the read.
    ScratchFile file(std::string(20000, '/') + std::string(20000, '}') + "x");
    std::vector<char> buffer(zv::kStatementBufferSize, '\0');
    EXPECT_FALSE(zv::readStatement(file.handle(), buffer.data(), ""));
    EXPECT_STREQ(buffer.data(), "/x");
}

struct TokenCase {
    std::string statement;
    int32_t index;
    size_t capacity;
    zv::TokenResult result;
    std::string token;  // kUntouched: the buffer keeps what it held
};

const std::string kUntouched = "untouched";
constexpr zv::TokenResult kGiven = zv::TokenResult::Given;
constexpr zv::TokenResult kMissing = zv::TokenResult::Missing;
constexpr zv::TokenResult kTooLong = zv::TokenResult::TooLong;

class TokenExamples : public testing::TestWithParam<TokenCase> {};

TEST_P(TokenExamples, PickAsDocumented) {
    const TokenCase& c = GetParam();
    std::array<char, 32> buffer{};
    buffer.fill('#');
    std::strcpy(buffer.data(), kUntouched.c_str());
    const auto before = buffer;
    EXPECT_EQ(zv::pickToken(c.statement, std::span<char>(buffer.data(), c.capacity), c.index),
              c.result);
    EXPECT_EQ(std::string(buffer.data()), c.token);
    // Nothing past the capacity is touched.
    for (size_t i = c.capacity; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], before[i]) << i;
}

INSTANTIATE_TEST_SUITE_P(
    Picker, TokenExamples,
    testing::Values(
        TokenCase{"a b c", 1, 16, kGiven, "a"}, TokenCase{"a b c", 3, 16, kGiven, "c"},
        TokenCase{"a b c", 4, 16, kMissing, kUntouched},
        TokenCase{"a b c", 0, 16, kMissing, kUntouched},
        TokenCase{"a b c", -2, 16, kMissing, kUntouched}, TokenCase{"a b c", -1, 16, kGiven, "c"},
        // The first character is never a separator.
        TokenCase{" image", -1, 16, kGiven, " image"}, TokenCase{"a b ", -1, 16, kGiven, ""},
        TokenCase{"a b ", 3, 16, kMissing, kUntouched}, TokenCase{" /b 2 def", 1, 16, kGiven, ""},
        TokenCase{" /b 2 def", 2, 16, kGiven, "/b"}, TokenCase{"a  b", 2, 16, kGiven, ""},
        TokenCase{"a  b", 3, 16, kGiven, "b"}, TokenCase{"x", -1, 16, kGiven, "x"},
        // The only separator stands at index 1.
        TokenCase{"X word", -1, 16, kGiven, "word"}, TokenCase{"", -1, 16, kGiven, kUntouched},
        TokenCase{"", 1, 16, kMissing, kUntouched},
        // A word needs its length and the terminator.
        TokenCase{"abcdef gh", 1, 6, kTooLong, kUntouched},
        TokenCase{"abcdef gh", 1, 7, kGiven, "abcdef"},
        TokenCase{"gh abcdef", -1, 6, kTooLong, kUntouched},
        TokenCase{"gh abcdef", -1, 7, kGiven, "abcdef"}));

}  // namespace
