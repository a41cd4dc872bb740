#include "test_files.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace zvtest {

std::string scratchPath(const std::string& name) {
    static std::atomic<int> counter{0};
    const std::filesystem::path dir = "scratch";
    std::filesystem::create_directories(dir);
    std::ostringstream path;
    path << (dir / "").string() << counter.fetch_add(1) << "-" << name;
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

std::string fixturePath(const std::string& name) { return std::string(ZV_FIXTURE_DIR) + "/" + name; }

}  // namespace zvtest
