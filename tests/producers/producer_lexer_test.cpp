// The recogniser's reading of the program's words: numbers in each form
// PostScript writes, and a program read alike wherever the reader's buffer
// ends inside it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "producer_test_support.h"

namespace producer_tests {
namespace {

using namespace zveps::producers;

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

struct NumberCase {
    const char* width;  // the image's width as written
    Status recognised;
    std::uint32_t read;  // the width read, for Ok
};

const NumberCase kNumbers[] = {
    {"3", Status::Ok, 3},
    {"+3", Status::Ok, 3},
    {"003", Status::Ok, 3},
    {"0000000000000003", Status::Ok, 3},  // past the digits read exactly as they are scanned
    {"3.0", Status::Ok, 3},
    {"30e-1", Status::Ok, 3},
    {"16#3", Status::Ok, 3},
    {"2#11", Status::Ok, 3},
    {"36#3", Status::Ok, 3},
    // Numbers that are no count.
    {".5", Status::NotRecognised, 0},
    {"-3", Status::NotRecognised, 0},
    {"4294967299", Status::NotRecognised, 0},
    // Names, which clear the operands before them.
    {"3x", Status::NotRecognised, 0},
    {"1e400", Status::NotRecognised, 0},
    {"+16#3", Status::NotRecognised, 0},
    {"37#3", Status::NotRecognised, 0},
    {"16#", Status::NotRecognised, 0},
    {"-", Status::NotRecognised, 0},
};

class Numbers : public testing::TestWithParam<NumberCase> {};

TEST_P(Numbers, ReadAsPostScriptWritesThem) {
    const NumberCase& c = GetParam();
    const Decoded got = decode(bytesOf(std::string("/s 1 string def ") + c.width +
                                       " 1 8 [1 0 0 1 0 0] {currentfile s readhexstring pop} "
                                       "image\nFFFFFF\n"));
    EXPECT_EQ(got.recognised.status, c.recognised) << got.recognised.message;
    if (c.recognised == Status::Ok) {
        EXPECT_EQ(got.geometry.width, c.read);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Numbers, testing::ValuesIn(kNumbers));

// The reader's buffer: a refill comes after this many bytes.
constexpr std::size_t kBuffer = std::size_t{64} * 1024;

std::size_t offsetOf(const Bytes& file, const std::string& text) {
    return static_cast<std::size_t>(
        std::search(file.begin(), file.end(), text.begin(), text.end()) - file.begin());
}

// Each byte of the program from one text to another (the first of its
// samples) placed at the buffer's end in turn by a comment before it: a
// name, a number, a terminator CR LF or a parameter line split there reads
// as it does whole.
void expectAlikeAcrossRefills(const Bytes& file, const std::string& from, const std::string& to) {
    const Decoded whole = decode(file);
    ASSERT_EQ(whole.recognised.status, Status::Ok) << whole.recognised.message;
    const std::size_t first = offsetOf(file, from);
    const std::size_t last = offsetOf(file, to);
    ASSERT_LT(last, file.size());
    for (std::size_t k = first; k <= last; ++k) {
        Bytes padded = bytesOf("%" + std::string(kBuffer - 3 - k, 'p') + "\r\n");
        padded.insert(padded.end(), file.begin(), file.end());
        const Decoded got = decode(padded);
        ASSERT_EQ(got.recognised.status, Status::Ok) << "byte " << k << " at the buffer's end";
        EXPECT_EQ(got.geometry.form, whole.geometry.form) << "byte " << k;
        ASSERT_EQ(got.streamed.status, whole.streamed.status) << "byte " << k;
        ASSERT_EQ(got.rows, whole.rows) << "byte " << k;
    }
}

Bytes corpusFile(const char* name) {
    return readFile(std::string(ZV_PRODUCER_FIXTURES) + "/" + name);
}

TEST(BufferEnds, SplitNoToken) {
    const Bytes pnmtops = corpusFile("pnmtops.eps");
    expectAlikeAcrossRefills(pnmtops, "%!", "0014283c");
    // The same program with CR LF line ends: a CR last in the buffer.
    Bytes crlf;
    for (const std::uint8_t b : pnmtops) {
        if (b == '\n') crlf.push_back('\r');
        crlf.push_back(b);
    }
    expectAlikeAcrossRefills(crlf, "%!", "0014283c");
    // The DisplayImage call and the parameter lines it reads.
    expectAlikeAcrossRefills(corpusFile("magick-eps3-grey.eps"), "userdict begin", "!#-hD");
}

}  // namespace
}  // namespace producer_tests
