// Texts of the JSON objects the library hands out.
#pragma once

#include <string>

namespace zveps {

// text as a JSON string, quotes included.
std::string jsonString(const std::string& text);

// A number as the host prints it: at most six significant digits, no
// trailing zeros ("2", "0.5", "143.5").
std::string shortNumber(double value);

}  // namespace zveps
