// Every file of the committed corpus, as the peers wrote it, decodes to the
// samples of the picture it was made from (or, where the writer lowered
// the depth, of Ghostscript's rendering at one device pixel per sample).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "producer_test_support.h"

namespace producer_tests {
namespace {

using namespace zveps::producers;

struct CorpusFile {
    std::string name;
    std::string picture;
    bool inverted = false;
};

std::string fixture(const std::string& name) {
    return std::string(ZV_PRODUCER_FIXTURES) + "/" + name;
}

std::vector<CorpusFile> corpus() {
    std::vector<CorpusFile> files;
    std::ifstream in(fixture("corpus.txt"));
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        CorpusFile f;
        int inverted = 0;
        fields >> f.name >> f.picture >> inverted;
        f.inverted = inverted != 0;
        files.push_back(f);
    }
    return files;
}

class Corpus : public testing::TestWithParam<CorpusFile> {};

TEST_P(Corpus, DecodesToThePictureItWasMadeFrom) {
    const CorpusFile& file = GetParam();
    const Picture want = readPicture(fixture(file.picture));
    const Decoded got = decode(readFile(fixture(file.name)));
    ASSERT_EQ(got.recognised.status, Status::Ok) << got.recognised.message;
    ASSERT_EQ(got.streamed.status, Status::Ok) << got.streamed.message;
    EXPECT_EQ(got.geometry.width, want.width);
    EXPECT_EQ(got.geometry.height, want.height);
    EXPECT_EQ(got.geometry.components, want.components);
    EXPECT_EQ(got.geometry.rowBytes,
              (std::uint64_t{want.width} * want.components * got.geometry.bitsPerSample + 7) / 8);
    for (std::uint32_t c = 0; c < got.geometry.components; ++c)
        EXPECT_EQ(got.geometry.inverted[c], file.inverted);
    EXPECT_FALSE(got.geometry.form.empty());
    EXPECT_EQ(samples8(got), want.samples) << got.geometry.form;
}

INSTANTIATE_TEST_SUITE_P(Peers, Corpus, testing::ValuesIn(corpus()), [](const auto& param_info) {
    std::string name = param_info.param.name.substr(0, param_info.param.name.size() - 4);
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return name;
});

TEST(CorpusTable, HoldsEveryProducer) {
    // A corpus.txt that failed to load would make the table above empty.
    EXPECT_FALSE(corpus().empty());
}

}  // namespace
}  // namespace producer_tests
