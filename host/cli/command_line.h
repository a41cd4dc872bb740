// Parsing of one subcommand's arguments: long options (--name, --name=value
// or --name value), their one-letter forms, "--" to end options, and "-"
// as an operand.
#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace zveps {

// A usage error: the program prints it with a pointer to --help and exits 2.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct OptionRule {
    const char* name;  // long name without the dashes
    char letter;       // one-letter form, or 0
    bool takesValue;
};

struct ParsedArgs {
    std::map<std::string, std::string> values;  // options given, "" for flags
    std::vector<std::string> operands;
    bool has(const std::string& name) const { return values.count(name) != 0; }
    std::string value(const std::string& name, const std::string& fallback = {}) const;
};

// The options every subcommand takes besides its own: help, quiet, verbose.
ParsedArgs parseArgs(const std::vector<std::string>& args, std::vector<OptionRule> rules);

// A whole number within [low, high], for the option named.
int64_t parseCount(const std::string& text, const std::string& option, int64_t low, int64_t high);

}  // namespace zveps
