// The library's boundary: no exception crosses it.
#pragma once

#include <exception>
#include <utility>

namespace zveps {

// Runs work and gives its answer, or fallback when it throws: out of
// memory is the one failure a C caller can be told of without a record.
template <typename Answer, typename Work>
Answer guarded(Answer fallback, Work&& work) noexcept {
    try {
        return std::forward<Work>(work)();
    } catch (...) {
        return fallback;
    }
}

}  // namespace zveps
