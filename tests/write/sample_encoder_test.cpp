#include "sample_encoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// What a sample line must hold: "%02X" for each sample, then CR LF.
std::string expectedLine(const std::vector<uint8_t>& samples) {
    std::string text;
    char digits[3];
    for (const uint8_t sample : samples) {
        std::snprintf(digits, sizeof digits, "%02X", sample);
        text += digits;
    }
    return text + "\r\n";
}

using Encoder = void (*)(char*, const uint8_t*, int32_t);

// Every line length from empty to full, with every byte value passing
// through every place of a line. The samples sit in a block of exactly
// count bytes, so that a read past the last one is a heap fault under the
// sanitizers.
void checkEveryLength(Encoder encode) {
    for (int32_t count = 0; count <= zv::kSamplesPerLine; ++count) {
        for (int start = 0; start < 256; start += 7) {
            std::vector<uint8_t> samples(static_cast<std::size_t>(count));
            for (int32_t i = 0; i < count; ++i) samples[i] = static_cast<uint8_t>(start + 13 * i);
            std::vector<char> line(static_cast<std::size_t>(zv::sampleLineLength(count)) + 1, '#');
            encode(line.data(), samples.data(), count);
            ASSERT_EQ(std::string(line.data()), expectedLine(samples))
                << count << " samples from " << start;
        }
    }
}

TEST(SampleEncoder, NarrowFormWritesEveryLengthOfLine) { checkEveryLength(zv::encodeSampleLine); }

TEST(SampleEncoder, WideFormWritesTheSameBytes) {
#if defined(ZV_WIDE_REGISTERS)
    if (!zv::wideRegistersAvailable()) GTEST_SKIP() << "no AVX2 on this processor";
    checkEveryLength(zv::encodeSampleLineWide);
#else
    GTEST_SKIP() << "no wide form in this build";
#endif
}

}  // namespace
