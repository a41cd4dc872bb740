/*
 * Builds the text of an EPS preview file from its pixel size and its 8-bit samples. epsFile joins
 * the header, the hex lines of each row from the top and the trailer; every line carries its own
 * CRLF, so joinLines adds no separator.
 */
#include "expected_eps.h"

#include <cstdio>

namespace zvtest {

// The bounding box prints the point size signed and the prologue prints it unsigned: -1 appears as
// -1 in the one and as 4294967295 at /pixwidth.
Lines epsHeaderLines(uint32_t pixelWidth, uint32_t pixelHeight, int32_t pointWidth,
                     int32_t pointHeight) {
    const auto u = [](uint32_t v) { return std::to_string(v); };
    const auto d = [](int32_t v) { return std::to_string(v); };
    return {
        "%!PS-Adobe-3.0 EPSF-3.0\r\n",
        "%%TemplateBox:0 0 " + u(pixelWidth) + " " + u(pixelHeight) + "\r\n",
        "%%BoundingBox: 0 0 " + d(pointWidth) + " " + d(pointHeight) + "\r\n",
        "%%PageOrigin:0 0\r\n",
        "/width " + u(pixelWidth) + " def\r\n",
        "/height " + u(pixelHeight) + " def\r\n",
        "/pixwidth " + u(static_cast<uint32_t>(pointWidth)) + " def\r\n",
        "/pixheight " + u(static_cast<uint32_t>(pointHeight)) + " def\r\n",
        "/picstr width string def\r\n",
        "/dopic {\r\n",
        "gsave\r\n",
        "width height 8\r\n",
        "[width 0 0 height neg 0 height]\r\n",
        "{currentfile picstr readhexstring pop}\r\n",
        "image\r\n",
        "grestore\r\n",
        "} def\r\n",
        "pixwidth pixheight scale\r\n",
        "dopic\r\n",
    };
}

// A full line holds 60 samples. The last line is added even when empty, so 60 samples give one
// full line and a bare CRLF, and a count of 0 gives the bare CRLF alone.
Lines epsRowLines(const uint8_t* samples, int32_t count) {
    Lines lines;
    std::string line;
    for (int32_t i = 0; i < count; ++i) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02X", samples[i]);
        line += pair;
        if (line.size() == 120) {
            lines.push_back(line + "\r\n");
            line.clear();
        }
    }
    lines.push_back(line + "\r\n");
    return lines;
}

const Lines& epsTrailerLines() {
    static const Lines trailer = {"%%Trailer\r\n", "showpage\r\n"};
    return trailer;
}

std::string joinLines(const Lines& lines) {
    std::string text;
    for (const std::string& line : lines) text += line;
    return text;
}

// samples must hold at least width * height bytes, since nothing here checks its size. The point
// size rounds down: 5 pixels give 15 / 4 = 3 points.
std::string epsFile(uint32_t width, uint32_t height, const std::vector<uint8_t>& samples) {
    const auto pointWidth = static_cast<int32_t>(width * 3 / 4);
    const auto pointHeight = static_cast<int32_t>(height * 3 / 4);
    std::string file = joinLines(epsHeaderLines(width, height, pointWidth, pointHeight));
    for (uint32_t y = 0; y < height; ++y) {
        file += joinLines(epsRowLines(samples.data() + static_cast<std::size_t>(y) * width,
                                      static_cast<int32_t>(width)));
    }
    return file + joinLines(epsTrailerLines());
}

}  // namespace zvtest
