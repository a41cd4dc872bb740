// A saved picture, rendered by Ghostscript at 96 dpi, gives back exactly the
// saved samples: the bounding box, the scale, the matrix and the sample text
// all agree with what an independent interpreter makes of them.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "save_host.h"
#include "test_files.h"

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace {

#if !defined(_WIN32)
bool onPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    if (path == nullptr) return false;
    std::stringstream dirs(path);
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        if (!dir.empty() && access(dir.append("/").append(program).c_str(), X_OK) == 0) return true;
    }
    return false;
}

struct Graymap {
    int width = 0;
    int height = 0;
    int maxValue = 0;
    std::string pixels;
};

// A binary PGM (P5): magic, width, height and maximum, each after white
// space or comments, then one white-space byte and the samples.
bool parsePgm(const std::string& bytes, Graymap& map) {
    std::size_t at = 0;
    auto skipSpace = [&] {
        while (at < bytes.size()) {
            if (bytes[at] == '#') {
                while (at < bytes.size() && bytes[at] != '\n') ++at;
            } else if (std::isspace(static_cast<unsigned char>(bytes[at])) != 0) {
                ++at;
            } else {
                break;
            }
        }
    };
    auto number = [&](int& value) {
        skipSpace();
        const std::size_t begin = at;
        while (at < bytes.size() && std::isdigit(static_cast<unsigned char>(bytes[at])) != 0) ++at;
        if (at == begin) return false;
        value = std::stoi(bytes.substr(begin, at - begin));
        return true;
    };
    if (bytes.compare(0, 2, "P5") != 0) return false;
    at = 2;
    if (!number(map.width) || !number(map.height) || !number(map.maxValue)) return false;
    ++at;
    map.pixels = bytes.substr(at);
    return true;
}
#endif

TEST(GhostscriptInterop, RendersTheSavedSamplesExactly) {
#if defined(_WIN32)
    GTEST_SKIP() << "Ghostscript is run on native builds only";
#else
    if (sizeof(void*) != 8) GTEST_SKIP() << "Ghostscript is run on native builds only";
    if (!onPath("gs") || !onPath("pngtopnm")) GTEST_SKIP() << "gs or pngtopnm is not on PATH";

    constexpr int kWidth = 64;
    constexpr int kHeight = 48;
    // Bytes that differ along rows and columns, black and white among them,
    // so that a swapped, shifted or mirrored row or column shows.
    std::vector<uint8_t> samples;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            samples.push_back(static_cast<uint8_t>((x * 5 + y * 67 + x * y) & 0xFF));
        }
    }
    samples[0] = 0x00;
    samples[1] = 0xFF;

    zvtest::SaveHost host(kWidth, kHeight, samples);
    const std::string eps = zvtest::scratchPath("interop.eps");
    const std::string png = zvtest::scratchPath("interop.png");
    const std::string pgm = zvtest::scratchPath("interop.pgm");
    ASSERT_EQ(host.save(eps), 1);

    // Ghostscript's own PGM device maps some grey levels one lower in its
    // colour encoding; its PNG device keeps every level, and netpbm turns
    // the PNG into the PGM that is compared.
    const std::string render =
        "gs -q -dSAFER -dBATCH -dNOPAUSE -dEPSCrop -r96 -sDEVICE=pnggray "
        "-sOutputFile='" +
        png + "' '" + eps + "' </dev/null";
    ASSERT_EQ(std::system(render.c_str()), 0) << render;
    const std::string convert = "pngtopnm '" + png + "' >'" + pgm + "'";
    ASSERT_EQ(std::system(convert.c_str()), 0) << convert;

    Graymap map;
    ASSERT_TRUE(parsePgm(zvtest::readBytes(pgm), map));
    EXPECT_EQ(map.width, kWidth);
    EXPECT_EQ(map.height, kHeight);
    EXPECT_EQ(map.maxValue, 255);
    ASSERT_EQ(map.pixels.size(), samples.size());
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const std::size_t i =
                static_cast<std::size_t>(y) * kWidth + static_cast<std::size_t>(x);
            ASSERT_EQ(static_cast<uint8_t>(map.pixels[i]), samples[i]) << "at " << x << ", " << y;
        }
    }
#endif
}

}  // namespace
