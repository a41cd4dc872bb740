#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zvtest {

// A fresh path in the tests' scratch directory (beside the test binary),
// unique per call; the file is not created.
std::string scratchPath(const std::string& name);
void writeBytes(const std::string& path, const std::string& bytes);
void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes);
std::string readBytes(const std::string& path);
// Path of a committed fixture under tests/fixtures.
std::string fixturePath(const std::string& name);
// count bytes, the same for the same seed on every platform.
std::vector<uint8_t> randomBytes(std::size_t count, uint32_t seed);

}  // namespace zvtest
