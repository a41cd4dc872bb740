/*
 * Turns a command's words into a map of options and a list of operands, and checks numeric option
 * values. parseArgs matches each word against the caller's rules plus three built-in ones and
 * throws UsageError at the first option it cannot accept. ParsedArgs::value then reads the map,
 * and parseCount turns such a text into a number within bounds.
 */
#include "command_line.h"

#include <cerrno>
#include <cstdlib>

namespace zveps {

// A flag that was given is stored as an empty string, so it yields that and not the fallback.
std::string ParsedArgs::value(const std::string& name, const std::string& fallback) const {
    const auto found = values.find(name);
    return found == values.end() ? fallback : found->second;
}

ParsedArgs parseArgs(const std::vector<std::string>& args, std::vector<OptionRule> rules) {
    rules.push_back({"help", 'h', false});
    rules.push_back({"quiet", 'q', false});
    rules.push_back({"verbose", 'v', false});
    ParsedArgs parsed;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (optionsEnded || arg == "-" || arg.empty() || arg[0] != '-') {
            parsed.operands.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        // Points into rules, which no longer changes here. The searches have no break, so the last
        // match wins and a built-in rule beats a caller's rule of the same name or letter.
        const OptionRule* rule = nullptr;
        std::string inlineValue;
        bool hasInline = false;
        if (arg[1] == '-') {
            std::string name = arg.substr(2);
            const std::size_t equals = name.find('=');
            if (equals != std::string::npos) {
                inlineValue = name.substr(equals + 1);
                hasInline = true;
                name.resize(equals);
            }
            for (const OptionRule& s : rules) {
                if (name == s.name) rule = &s;
            }
        } else {
            for (const OptionRule& s : rules) {
                if (s.letter != 0 && arg[1] == s.letter) rule = &s;
            }
            // With f taking a value, -fpng gives it png. Flags cannot be bundled: -qv is refused.
            if (rule != nullptr && arg.size() > 2) {
                if (!rule->takesValue) throw UsageError("unknown option " + arg);
                inlineValue = arg.substr(2);
                hasInline = true;
            }
        }
        if (rule == nullptr) throw UsageError("unknown option " + arg);
        if (!rule->takesValue) {
            if (hasInline) throw UsageError(arg + " takes no value");
            parsed.values[rule->name] = "";
            continue;
        }
        if (!hasInline) {
            if (i + 1 >= args.size()) throw UsageError(arg + " needs a value");
            // The next word is taken whatever it looks like, even with a leading dash, and the
            // loop then skips it.
            inlineValue = args[++i];
        }
        parsed.values[rule->name] = inlineValue;
    }
    return parsed;
}

int64_t parseCount(const std::string& text, const std::string& option, int64_t low, int64_t high) {
    const std::string range = std::to_string(low) + " to " + std::to_string(high);
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
        throw UsageError("--" + option + " wants a whole number from " + range);
    }
    // strtoll reports overflow through errno and does not clear it on success, so a stale error
    // would reject a good number.
    errno = 0;
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    if (errno != 0 || value < low || value > high) {
        throw UsageError("--" + option + " wants a whole number from " + range);
    }
    return value;
}

}  // namespace zveps
