// The options that several commands take alike, each parsed in one place:
// --help, --quiet and --verbose (which every command takes), and
// --read-buffer (which every command that loads takes).
#pragma once

#include <cstdint>

#include <zvfeps/zveps.h>

#include "command_line.h"

namespace zveps {

// Default size of the loader's read buffer and of each of its reads: large
// enough that the system calls of a large load are few, small enough that
// the block stays in the processor's cache while its digits are decoded.
// The commands' help gives it as 262144.
inline constexpr uint32_t kDefaultReadBuffer = ZVEPS_DEFAULT_READ_BUFFER;
static_assert(kDefaultReadBuffer == 262144, "the help of load, convert and show names 262144");

// The loader's read buffer: at least one byte, and no more than a gigabyte,
// beyond which a buffer only wastes memory.
inline constexpr int64_t kMaxReadBuffer = int64_t{1} << 30;

inline constexpr OptionRule kReadBufferOption = {"read-buffer", 0, true};

// The --read-buffer given, or the default.
uint32_t readBufferOption(const ParsedArgs& parsed);

// --max-pixels: the kernel's pixel limit, the most pixels of a preview the
// filters decode and of a picture the host holds whole.
inline constexpr OptionRule kMaxPixelsOption = {"max-pixels", 0, true};

// The --max-pixels given, or 0 (the kernel's limit as it is).
uint32_t maxPixelsOption(const ParsedArgs& parsed);

// Prints helpText when --help was given, and says whether it was.
bool printHelpIfAsked(const ParsedArgs& parsed, const char* helpText);

// Applies --quiet and --verbose given to a command on top of those given
// before it.
void applyConsoleOptions(const ParsedArgs& parsed);

}  // namespace zveps
