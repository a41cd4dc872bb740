// The statement reader and the token picker on arbitrary bytes, each held
// against a plain restatement of its rules: the same statements, the same
// results, the same file positions and the same tokens, always inside the
// caller's buffers; and each statement's shape, its length and separators,
// as its text has them. The bytes are read from memory by a call for each,
// or from a file on disk, taken from the kernel's read buffer. The first bytes of the input
// choose the shorthand name and the token buffer's size.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <zvfeps/zvcore.h>

#include "fuzz_support.h"
#include "kernel_binding.h"
#include "statement_reader.h"

namespace {

constexpr int32_t kBufferSize = zv::kStatementBufferSize;
constexpr std::size_t kLongestAlias = 11;
constexpr std::size_t kLargestToken = 120;

// The reader's rules read one by one, over bytes in memory.
struct Reference {
    const uint8_t* bytes;
    std::size_t size;
    std::size_t position = 0;

    bool next(uint8_t& byte) {
        if (position >= size) return false;
        byte = bytes[position++];
        return true;
    }

    static bool letter(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

    int32_t readStatement(std::string& text, const std::string& alias) {
        int32_t length = 0;
        int64_t open = 0;
        int64_t braces = 0;
        int32_t separators = 0;
        bool pending = false;
        bool letterSeen = false;
        bool slashPending = false;
        int32_t lastSlash = -1;
        std::string stored;
        auto finish = [&](int32_t result) {
            if (!stored.empty()) text = stored;
            return result;
        };
        auto ends = [&](const std::string& tail) {
            return stored.size() >= tail.size() &&
                   stored.compare(stored.size() - tail.size(), tail.size(), tail) == 0;
        };
        for (;;) {
            uint8_t byte = 0;
            if (!next(byte)) return finish(-1);
            if (length > zv::kStatementLimit) return finish(-1);
            if (letter(byte)) letterSeen = true;
            if (byte == '/') {
                ++open;
                lastSlash = length;
                slashPending = true;
                continue;
            }
            if (byte == '{' || byte == '}') {
                braces += byte == '{' ? 1 : -1;
                continue;
            }
            if ((byte == ' ' || byte == '\t') && length > 0) {
                pending = true;
                continue;
            }
            if (byte == '\r') {
                const bool inDefinition = open > 0;
                if (inDefinition) pending = true;
                uint8_t lf = 0;
                if (!next(lf) || lf != '\n') return finish(-1);
                if (!inDefinition && length > 0 && letterSeen) return finish(1);
                continue;
            }
            if (byte == '\n') {
                if (open > 0) {
                    pending = true;
                } else if (length > 0 && letterSeen) {
                    return finish(1);
                }
                continue;
            }
            const bool separator = pending && length > 0;
            const bool slash = open > 0 && slashPending;
            // The one byte that would carry the text past the buffer ends the
            // read unstored.
            if (length + (separator ? 1 : 0) + (slash ? 1 : 0) + 1 >= kBufferSize) {
                return finish(-1);
            }
            if (separator) {
                stored += ' ';
                ++length;
                pending = false;
                ++separators;
            }
            if (slash) {
                stored += '/';
                ++length;
                if (byte >= '0' && byte <= '9') --open;
            }
            slashPending = false;
            stored += static_cast<char>(byte);
            ++length;
            bool closed = false;
            if ((braces == 0 || lastSlash > 0) && length >= 3 && ends("def") && open > 0) {
                --open;
                closed = true;
            } else if (braces == 0 && !alias.empty() &&
                       static_cast<std::size_t>(length) > alias.size() && open >= 1 &&
                       ends(alias)) {
                open = separators == 2 ? 0 : open - 1;
                closed = true;
            }
            if (!closed || open != 0) continue;
            uint8_t ahead = 0;
            if (!next(ahead)) return finish(-1);
            --position;
            if (ahead >= 0x20 && ahead <= 0x7F) return finish(1);
        }
    }
};

// The token rules, over a statement held as text.
int32_t referenceToken(const std::string& statement, int32_t index, std::string& token) {
    if (index == -1) {
        if (statement.empty()) return 1;
        if (statement.size() == 1) {
            token = statement;
            return 1;
        }
        for (std::size_t i = statement.size() - 1; i >= 1; --i) {
            if (statement[i] == ' ') {
                token = statement.substr(i + 1);
                return 1;
            }
        }
        token = statement;
        return 1;
    }
    if (statement.empty()) return -1;
    int32_t counter = 1;
    for (std::size_t i = 0; i < statement.size(); ++i) {
        if (counter == index) {
            const std::size_t end = statement.find(' ', i);
            token = statement.substr(i, end == std::string::npos ? std::string::npos : end - i);
            return 1;
        }
        if (statement[i] == ' ') ++counter;
    }
    return -1;
}

void checkTokens(const std::string& statement, std::size_t capacity) {
    for (const int32_t index : {-1, 0, 1, 2, 3, 4, 9, 12, -2}) {
        // Exactly capacity bytes, so the sanitizer sees any byte past them.
        const auto token = std::make_unique<char[]>(capacity);
        std::memset(token.get(), 0x5A, capacity);
        std::string expected = "\x5A";
        const int32_t wanted = referenceToken(statement, index, expected);
        const zv::TokenResult got = zv::pickToken(statement, {token.get(), capacity}, index);
        if (wanted == -1) {
            ZV_FUZZ_CHECK(got == zv::TokenResult::Missing);
            continue;
        }
        if (index == -1 && statement.empty()) {
            ZV_FUZZ_CHECK(got == zv::TokenResult::Given && token[0] == 0x5A);
            continue;
        }
        if (expected.size() >= capacity) {
            ZV_FUZZ_CHECK(got == zv::TokenResult::TooLong && token[0] == 0x5A);
            continue;
        }
        ZV_FUZZ_CHECK(got == zv::TokenResult::Given);
        ZV_FUZZ_CHECK(std::memcmp(token.get(), expected.data(), expected.size()) == 0);
        ZV_FUZZ_CHECK(token[expected.size()] == '\0');
    }
}

// A statement's shape: its text's length, and every space after the first
// character, in order, as a separator.
void checkShape(const char* text, const zv::StatementShape& shape) {
    const std::string_view statement(text);
    ZV_FUZZ_CHECK(shape.length == static_cast<int32_t>(statement.size()));
    int32_t count = 0;
    for (std::size_t i = 1; i < statement.size(); ++i) {
        if (statement[i] != ' ') continue;
        ZV_FUZZ_CHECK(count < shape.separatorCount);
        ZV_FUZZ_CHECK(shape.separators[static_cast<std::size_t>(count)] == i);
        ++count;
    }
    ZV_FUZZ_CHECK(count == shape.separatorCount);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    zvfuzz::setUpModule();
    // The view of the kernel's read buffer, as the module's attach binds it.
    zv::bindKernelServices();
    return 0;
}

namespace {

// Every statement of the text read through handle against the reference,
// with the file's position after each.
void readAll(int32_t handle, const uint8_t* text, std::size_t length, const std::string& alias,
             std::size_t capacity) {
    // The caller's buffer, exactly as large as the reader may use.
    const auto buffer = std::make_unique<char[]>(kBufferSize);
    buffer[0] = '\0';
    Reference reference{text, length};
    std::string expected;
    zv::StatementShape shape;
    // Every call consumes at least one byte, so the reads end within the input.
    for (std::size_t calls = 0; calls <= length; ++calls) {
        const std::size_t before = reference.position;
        const int32_t wanted = reference.readStatement(expected, alias);
        const bool got = zv::readStatement(handle, buffer.get(), alias, &shape);
        // The reference answers as the documented examples do: 1 or -1.
        ZV_FUZZ_CHECK(got == (wanted == 1));
        ZV_FUZZ_CHECK(std::memchr(buffer.get(), 0, kBufferSize) != nullptr);
        // The buffer holds text: a NUL the file gave ends it there.
        ZV_FUZZ_CHECK(std::string_view(expected.c_str()) == buffer.get());
        ZV_FUZZ_CHECK(coreSeekFile(handle, 0, CORE_SEEK_CUR) ==
                      static_cast<int32_t>(reference.position));
        if (got) {
            checkShape(buffer.get(), shape);
            checkTokens(expected, capacity);
        }
        if (reference.position >= length || reference.position == before) break;
    }
}

// A file name of this process's own, in the system's folder for them.
std::string diskPath() {
    return (std::filesystem::temp_directory_path() /
            ("zvfeps-statement-fuzz-" + std::to_string(getpid()) + ".ps"))
        .string();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::size_t capacity = 1 + data[0] % kLargestToken;
    const std::size_t aliasLength = std::min<std::size_t>(data[1] % (kLongestAlias + 1), size - 2);
    std::string alias(reinterpret_cast<const char*>(data + 2), aliasLength);
    alias = alias.substr(0, std::strlen(alias.c_str()));
    const uint8_t* text = data + 2 + aliasLength;
    const std::size_t length = size - 2 - aliasLength;

    // Half the inputs are read from memory, through routines of the fuzzer's
    // own, by a call for each byte; the others from a file on disk through
    // the kernel's own routines, whose read buffer the reader takes its
    // bytes from in place.
    if ((data[1] & 0x80) == 0) {
        zvfuzz::MemoryFiles files;
        files.put("input.eps", text, length);
        const int32_t handle = coreOpenFile("input.eps", CORE_OPEN_READ, CORE_MODE_READ);
        ZV_FUZZ_CHECK(handle >= 0);
        readAll(handle, text, length, alias, capacity);
        coreCloseFile(handle);
        zvfuzz::checkCleanEnd(files);
        return 0;
    }
    const std::string path = diskPath();
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ZV_FUZZ_CHECK(file != nullptr);
    ZV_FUZZ_CHECK(length == 0 || std::fwrite(text, 1, length, file) == length);
    ZV_FUZZ_CHECK(std::fclose(file) == 0);
    const int32_t handle = coreOpenFile(path.c_str(), CORE_OPEN_READ, CORE_MODE_READ);
    // Open, the file is gone from the folder: nothing is left behind however
    // the run ends.
    std::remove(path.c_str());
    ZV_FUZZ_CHECK(handle >= 0);
    readAll(handle, text, length, alias, capacity);
    coreCloseFile(handle);
    ZV_FUZZ_CHECK(coreOpenHandleCount() == 0);
    return 0;
}
