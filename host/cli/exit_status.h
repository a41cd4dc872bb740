// The exit statuses of zveps and of each of its commands.
#pragma once

namespace zveps {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFileError = 1;  // a file could not be read or written
inline constexpr int kExitUsage = 2;

}  // namespace zveps
