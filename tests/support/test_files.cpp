#include "test_files.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <system_error>

namespace zvtest {

std::string scratchPath(const std::string& name) {
    static std::atomic<int> counter{0};
    const std::filesystem::path dir = "scratch";
    std::filesystem::create_directories(dir);
    std::ostringstream path;
    path << (dir / "").string() << counter.fetch_add(1) << "-" << name;
    // The counter starts again with every run, so an earlier run (or an
    // earlier build of the tests, numbering its paths differently) may have
    // left a file here; a test that counts on the path being absent would
    // then open it.
    std::error_code ignored;
    std::filesystem::remove(path.str(), ignored);
    return path.str();
}

void writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    writeBytes(path, std::string(bytes.begin(), bytes.end()));
}

std::string readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string fixturePath(const std::string& name) {
    return std::string(ZV_FIXTURE_DIR) + "/" + name;
}

std::vector<uint8_t> randomBytes(std::size_t count, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(count);
    for (auto& b : bytes) b = static_cast<uint8_t>(random());
    return bytes;
}

}  // namespace zvtest
