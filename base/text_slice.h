// Parts of a statement's text. The standard library's substr checks its
// position by throwing, which the module never does and whose support would
// be most of the DLL: here a position past the end gives the empty view at
// the end, and a count past it stops there.
#pragma once

#include <cstddef>
#include <string_view>

namespace zv {

constexpr std::string_view slice(std::string_view text, std::size_t position,
                                 std::size_t count = std::string_view::npos) {
    if (position > text.size()) position = text.size();
    const std::size_t rest = text.size() - position;
    return {text.data() + position, count < rest ? count : rest};
}

}  // namespace zv
