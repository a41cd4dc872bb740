// The file the module's writer makes, built line by line independently of
// the writer: the tests' one statement of the header, the prologue, the
// sample lines and the trailer. The writer's tests check it against a golden
// file the writer made once; the reader's tests use it to make the module's
// own files of any size.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zvtest {

using Lines = std::vector<std::string>;

// The nineteen header and prologue lines.
Lines epsHeaderLines(uint32_t pixelWidth, uint32_t pixelHeight, int32_t pointWidth,
                     int32_t pointHeight);
// One row of samples as lines of at most 120 uppercase digits.
Lines epsRowLines(const uint8_t* samples, int32_t count);
// "%%Trailer" and "showpage".
const Lines& epsTrailerLines();

std::string joinLines(const Lines& lines);

// A whole file of width x height samples, row after row, with the point size
// the writer gives (three quarters of the pixels).
std::string epsFile(uint32_t width, uint32_t height, const std::vector<uint8_t>& samples);

}  // namespace zvtest
