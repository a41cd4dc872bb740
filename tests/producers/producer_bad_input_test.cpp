// Damaged and hostile sections, each made from a corpus file by one edit,
// and the status each ends with: never a sample from outside the file,
// nothing allocated for a size over the limit.
#include <gtest/gtest.h>

#include <algorithm>

#include "producer_test_support.h"

namespace producer_tests {
namespace {

using namespace zveps::producers;

struct BadInput {
    const char* name;
    const char* file;
    const char* find;     // the edit's place: the first occurrence of this text
    const char* replace;  // put in its place; nullptr: the file ends there
    std::ptrdiff_t keep;  // with replace nullptr, bytes of find kept before the end
    Status recognised;
    Status streamed;
};

Bytes edited(const BadInput& c) {
    Bytes data = readFile(std::string(ZV_PRODUCER_FIXTURES) + "/" + c.file);
    const std::string find = c.find;
    const auto at = std::search(data.begin(), data.end(), find.begin(), find.end());
    if (at == data.end()) return {};
    if (c.replace == nullptr) {
        data.erase(at + c.keep, data.end());
        return data;
    }
    const std::string replace = c.replace;
    const auto offset = at - data.begin();
    data.erase(at, at + static_cast<std::ptrdiff_t>(find.size()));
    data.insert(data.begin() + offset, replace.begin(), replace.end());
    return data;
}

const BadInput kCases[] = {
    // Files that end inside their samples, on every road.
    {"HexProcedureCut", "pnmtops.eps", "071b2f", nullptr, 3, Status::Ok, Status::Truncated},
    {"HexProcedureCutBeforeItsTrailer", "pnmtops.eps", "071b2f43576b7f93a7bbcfe30e2",
     "\nshowpage\n", 0, Status::Ok, Status::Truncated},
    {"RunLengthProcedureCut", "pnmtops-rle.eps", "0b071b2f", nullptr, 5, Status::Ok,
     Status::Truncated},
    {"PlanesCut", "pnmtops-colour.eps", "\ncurrentdict", nullptr, -30, Status::Ok,
     Status::Truncated},
    {"FlateCut", "pnmtops-psfilter-flate.eps", "78da", nullptr, 40, Status::Ok, Status::Truncated},
    {"Ascii85Cut", "pnmtops-psfilter-ascii85.eps", "~>", nullptr, -20, Status::Ok,
     Status::Truncated},
    {"BinaryRunLengthCut", "magick-eps2-colour.eps", "%%EndData", nullptr, -200, Status::Ok,
     Status::Truncated},
    {"LzwCut", "gs-eps2write-grey.eps", "~>\nEI", nullptr, -40, Status::Ok, Status::Truncated},
    {"ProgramCutBeforeItsRaster", "pnmtops.eps", "{ picstr", nullptr, 0, Status::NotRecognised,
     Status::Ok},
    {"ParameterLinesCut", "magick-epsi-grey.eps", "12 8\n1\n", nullptr, 5, Status::NotRecognised,
     Status::Ok},
    // Sizes no section of this size could fill, refused before allocation.
    {"HugeRaster", "pnmtops.eps", "12 8 8\n", "400000 400000 8\n", 0, Status::TooManyPixels,
     Status::Ok},
    {"HugeDictionaryRaster", "magick-eps3-grey.eps", "\n12 8\n0\n", "\n2000000000 2000000000\n0\n",
     0, Status::TooManyPixels, Status::Ok},
    {"HugeInlineImage", "gs-eps2write-grey.eps", "/W 12", "/W 1200000000", 0, Status::TooManyPixels,
     Status::Ok},
    {"WidthPast32Bits", "pnmtops.eps", "12 8 8\n", "4294967308 8 8\n", 0, Status::NotRecognised,
     Status::Ok},
    {"NoPixels", "pnmtops.eps", "12 8 8\n", "0 8 8\n", 0, Status::Unsupported, Status::Ok},
    {"TwelveBits", "pnmtops.eps", "12 8 8\n", "12 8 12\n", 0, Status::Unsupported, Status::Ok},
    // Filters whose data breaks their rules, or that are not read here.
    {"Ascii85OutsideItsAlphabet", "pnmtops-psfilter-ascii85.eps", "!#-hD", "!#-h{", 0, Status::Ok,
     Status::BadSamples},
    {"AsciiHexNotHex", "pnmtops-psfilter.eps", "0014283c", "00142x3c", 0, Status::Ok,
     Status::BadSamples},
    {"FlateDamaged", "pnmtops-psfilter-flate.eps", "78da01", "78da07", 0, Status::Ok,
     Status::BadSamples},
    {"LzwCodeOutsideItsTable", "gs-eps2write-grey.eps", "J,fY&J`/l8GXa", "s8W-!s8W-!s8W", 0,
     Status::Ok, Status::BadSamples},
    {"FilterNotRead", "pnmtops-psfilter.eps", "/ASCIIHexDecode", "/DCTDecode", 0,
     Status::NotRecognised, Status::Ok},
    {"InlineFilterNotRead", "gs-eps2write-grey.eps", "/LZW]", "/DCT]", 0, Status::Unsupported,
     Status::Ok},
    {"IndexedDictionary", "magick-eps3-grey.eps", "\n1\n0\n0\n8\n", "\n1\n0\n256\n8\n", 0,
     Status::Unsupported, Status::Ok},
    {"DecodeNotInversion", "pnmtops-psfilter.eps", "{ currentfile",
     "<< /ImageType 1 /Width 12 /Height 8 "
     "/BitsPerComponent 8 /Decode [0 0.5] /ImageMatrix [12 0 0 -8 0 8] /DataSource currentfile "
     "/ASCIIHexDecode "
     "filter >> image pop pop pop pop { currentfile",
     0, Status::Unsupported, Status::Ok},
    // Programs of other forms: the caller keeps its own reason.
    {"ProcedureOfAnotherShape", "pnmtops.eps", "{ picstr readstring }",
     "{ picstr readstring 0 get }", 0, Status::NotRecognised, Status::Ok},
    {"StringNeverMade", "pillow-l.eps", "{ currentfile buf", "{ currentfile bof", 0,
     Status::NotRecognised, Status::Ok},
    {"ImageMask", "pnmtops-bits.eps", "\nimage\n", "\nimagemask\n", 0, Status::NotRecognised,
     Status::Ok},
};

class BadInputs : public testing::TestWithParam<BadInput> {};

TEST_P(BadInputs, EndWithTheirStatus) {
    const BadInput& c = GetParam();
    const Bytes data = edited(c);
    ASSERT_FALSE(data.empty()) << "the edit's place is not in " << c.file;
    const Decoded got = decode(data);
    EXPECT_EQ(got.recognised.status, c.recognised) << got.recognised.message;
    EXPECT_EQ(got.recognised.message.empty(), c.recognised == Status::Ok);
    if (c.recognised != Status::Ok) return;
    EXPECT_EQ(got.streamed.status, c.streamed) << got.streamed.message;
    EXPECT_EQ(got.streamed.message.empty(), c.streamed == Status::Ok);
    if (c.streamed != Status::Ok) {
        EXPECT_LT(got.rows.size(), got.geometry.height);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, BadInputs, testing::ValuesIn(kCases),
                         [](const auto& param_info) { return param_info.param.name; });

Bytes corpusFile(const char* name) {
    return readFile(std::string(ZV_PRODUCER_FIXTURES) + "/" + name);
}

TEST(ProducerLimits, PixelLimitIsTheCallersParameter) {
    Limits limits;
    limits.maxPixels = std::uint64_t{12} * 8 - 1;
    EXPECT_EQ(decode(corpusFile("pnmtops.eps"), limits).recognised.status, Status::TooManyPixels);
    limits.maxPixels = std::uint64_t{12} * 8;
    EXPECT_EQ(decode(corpusFile("pnmtops.eps"), limits).streamed.status, Status::Ok);
}

TEST(ProducerLimits, ReadErrorsAndStoppedSinksEndTheRead) {
    const Bytes file = corpusFile("pnmtops.eps");
    EXPECT_EQ(decode(file, {}, 100).recognised.status, Status::ReadError);
    const Decoded stopped = decode(file, {}, -1, 3);
    EXPECT_EQ(stopped.streamed.status, Status::Stopped);
    EXPECT_EQ(stopped.rows.size(), 3U);
}

TEST(ProducerLimits, TheSamplesEndWhereTheRasterDoes) {
    // What follows the last row, the rest of the program, is never read as
    // samples, and the next row's bytes never come from past the file.
    Decoded got = decode(corpusFile("pnmtops-psfilter.eps"));
    ASSERT_EQ(got.streamed.status, Status::Ok);
    EXPECT_EQ(got.rows.size(), 8U);
    EXPECT_EQ(got.rows.back().size(), 12U);
}

}  // namespace
}  // namespace producer_tests
