// The module's exports as the host binds them. On Windows the export
// directory of the built ZVFEPS.DLL is read from the file: the four plain
// names at their fixed ordinals, 2 to 99 empty, nothing else. On Linux the
// shared object must give the same four names.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "test_files.h"

#if !defined(_WIN32)
#include <dlfcn.h>
#endif

namespace {

// Tests run in the build's bin directory, beside the module.
constexpr const char* kModulePath = "ZVFEPS.DLL";

// The export directory of a 32-bit PE image, read from its bytes. Every
// read is checked against the file, so a malformed image fails the test
// rather than the test program.
class PeExports {
public:
    explicit PeExports(std::string image) : image_(std::move(image)) {}

    bool parse() {
        const auto peOffset = u32(0x3C);
        if (!peOffset || image_.compare(0, 2, "MZ") != 0) return false;
        if (image_.compare(*peOffset, 4, std::string("PE\0\0", 4)) != 0) return false;
        const uint32_t coff = *peOffset + 4;
        const auto sectionCount = u16(coff + 2);
        const auto optionalSize = u16(coff + 16);
        const uint32_t optional = coff + 20;
        const auto magic = u16(optional);
        // PE32 (not PE32+): the i386 image, with its data directories at 96.
        if (!sectionCount || !optionalSize || magic != 0x10B) return false;
        const auto exportRva = u32(optional + 96);
        if (!exportRva || *exportRva == 0) return false;
        sectionTable_ = optional + *optionalSize;
        sectionCount_ = *sectionCount;

        const auto directory = fileOffset(*exportRva);
        if (!directory) return false;
        const auto nameRva = u32(*directory + 12);
        const auto base = u32(*directory + 16);
        const auto functionCount = u32(*directory + 20);
        const auto nameCount = u32(*directory + 24);
        const auto functionsRva = u32(*directory + 28);
        const auto namesRva = u32(*directory + 32);
        const auto ordinalsRva = u32(*directory + 36);
        if (!nameRva || !base || !functionCount || !nameCount || !functionsRva || !namesRva ||
            !ordinalsRva) {
            return false;
        }
        const auto moduleName = text(*nameRva);
        if (!moduleName) return false;
        moduleName_ = *moduleName;
        base_ = *base;

        const auto functions = fileOffset(*functionsRva);
        if (!functions || *functionCount > 65536) return false;
        for (uint32_t i = 0; i < *functionCount; ++i) {
            const auto address = u32(*functions + 4 * i);
            if (!address) return false;
            addresses_.push_back(*address);
        }
        const auto names = fileOffset(*namesRva);
        const auto ordinals = fileOffset(*ordinalsRva);
        if (!names || !ordinals || *nameCount > 65536) return false;
        for (uint32_t i = 0; i < *nameCount; ++i) {
            const auto entryNameRva = u32(*names + 4 * i);
            const auto index = u16(*ordinals + 2 * i);
            if (!entryNameRva || !index) return false;
            const auto name = text(*entryNameRva);
            if (!name) return false;
            ordinalOf_[*name] = base_ + *index;
        }
        return true;
    }

    const std::string& moduleName() const { return moduleName_; }
    const std::map<std::string, uint32_t>& ordinalOf() const { return ordinalOf_; }
    // The address at an ordinal; 0 marks an empty ordinal.
    uint32_t addressAt(uint32_t ordinal) const {
        if (ordinal < base_ || ordinal - base_ >= addresses_.size()) return 0;
        return addresses_[ordinal - base_];
    }
    uint32_t firstOrdinal() const { return base_; }
    uint32_t lastOrdinal() const { return base_ + static_cast<uint32_t>(addresses_.size()) - 1; }

private:
    std::optional<uint32_t> u16(uint64_t at) const {
        if (at + 2 > image_.size()) return std::nullopt;
        return static_cast<uint32_t>(byte(at) | byte(at + 1) << 8);
    }
    std::optional<uint32_t> u32(uint64_t at) const {
        if (at + 4 > image_.size()) return std::nullopt;
        return byte(at) | byte(at + 1) << 8 | byte(at + 2) << 16 | byte(at + 3) << 24;
    }
    uint32_t byte(uint64_t at) const {
        return static_cast<uint8_t>(image_[static_cast<size_t>(at)]);
    }

    // Maps an address relative to the image base to its place in the file
    // through the section table.
    std::optional<uint32_t> fileOffset(uint32_t rva) const {
        for (uint32_t i = 0; i < sectionCount_; ++i) {
            const uint64_t header = sectionTable_ + 40ULL * i;
            const auto virtualSize = u32(header + 8);
            const auto virtualAddress = u32(header + 12);
            const auto rawSize = u32(header + 16);
            const auto rawOffset = u32(header + 20);
            if (!virtualSize || !virtualAddress || !rawSize || !rawOffset) return std::nullopt;
            const uint32_t size = *virtualSize > *rawSize ? *virtualSize : *rawSize;
            if (rva >= *virtualAddress && rva - *virtualAddress < size) {
                return *rawOffset + (rva - *virtualAddress);
            }
        }
        return std::nullopt;
    }

    std::optional<std::string> text(uint32_t rva) const {
        const auto at = fileOffset(rva);
        if (!at) return std::nullopt;
        const size_t end = image_.find('\0', *at);
        if (end == std::string::npos) return std::nullopt;
        return image_.substr(*at, end - *at);
    }

    std::string image_;
    uint32_t sectionTable_ = 0;
    uint32_t sectionCount_ = 0;
    uint32_t base_ = 0;
    std::string moduleName_;
    std::vector<uint32_t> addresses_;
    std::map<std::string, uint32_t> ordinalOf_;
};

const std::map<std::string, uint32_t> kExports = {
    {"DllMain", 1}, {"fltInfo", 100}, {"fltLoad", 101}, {"fltSave", 102}};

#if defined(_WIN32)
TEST(ExportTable, PlainNamesAtTheirOrdinalsAndNothingElse) {
    const std::string image = zvtest::readBytes(kModulePath);
    ASSERT_FALSE(image.empty()) << "no " << kModulePath << " in the test's directory";
    PeExports exports(image);
    ASSERT_TRUE(exports.parse()) << "the export directory could not be read";

    EXPECT_EQ(exports.moduleName(), "ZVFEPS.DLL");
    // Names undecorated (no leading underscore, no @4), each at its ordinal,
    // and no other name.
    EXPECT_EQ(exports.ordinalOf(), kExports);
    EXPECT_EQ(exports.firstOrdinal(), 1U);
    EXPECT_EQ(exports.lastOrdinal(), 102U);
    for (uint32_t ordinal = exports.firstOrdinal(); ordinal <= exports.lastOrdinal(); ++ordinal) {
        const bool named = ordinal == 1 || ordinal >= 100;
        EXPECT_EQ(exports.addressAt(ordinal) != 0, named) << "ordinal " << ordinal;
    }
}
#else
TEST(ExportTable, SharedObjectGivesTheFourPlainNames) {
    const std::string path = std::string("./") + kModulePath;
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    for (const auto& [name, ordinal] : kExports) {
        EXPECT_NE(dlsym(module, name.c_str()), nullptr) << name << " (ordinal " << ordinal << ")";
    }
    dlclose(module);
}
#endif

}  // namespace
