/*
 * Reads the options that commands share out of arguments already parsed: numbers go through
 * parseCount, with a fallback when absent, help text goes to stdout, and quiet or verbose go into
 * the console settings.
 */
#include "shared_options.h"

#include <cstdio>

#include "console.h"

namespace zveps {

uint32_t readBufferOption(const ParsedArgs& parsed) {
    if (!parsed.has(kReadBufferOption.name)) return kDefaultReadBuffer;
    return static_cast<uint32_t>(parseCount(parsed.value(kReadBufferOption.name),
                                            kReadBufferOption.name, 1, kMaxReadBuffer));
}

uint32_t maxPixelsOption(const ParsedArgs& parsed) {
    // 0 can only mean not given, since parseCount accepts nothing below 1 here.
    if (!parsed.has(kMaxPixelsOption.name)) return 0;
    return static_cast<uint32_t>(
        parseCount(parsed.value(kMaxPixelsOption.name), kMaxPixelsOption.name, 1, UINT32_MAX));
}

bool printHelpIfAsked(const ParsedArgs& parsed, const char* helpText) {
    if (!parsed.has("help")) return false;
    std::fputs(helpText, stdout);
    return true;
}

void applyConsoleOptions(const ParsedArgs& parsed) {
    // Starts from the current settings and only switches on, so an earlier --quiet survives.
    ConsoleSettings settings = console();
    if (parsed.has("quiet")) settings.quiet = true;
    if (parsed.has("verbose")) settings.verbose = true;
    setConsole(settings);
}

}  // namespace zveps
