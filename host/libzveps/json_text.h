// Texts of the JSON objects the library hands out.
#pragma once

#include <string>

namespace zveps {

// text as a JSON string, quotes included. A byte that is not part of a
// UTF-8 sequence is written as \\u00XX, XX its value, so that every line is
// JSON whatever a file's name holds.
std::string jsonString(const std::string& text);

// A number as the host prints it: at most six significant digits, no
// trailing zeros ("2", "0.5", "143.5").
std::string shortNumber(double value);

}  // namespace zveps
