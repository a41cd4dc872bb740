// The check every fuzz target makes: it stops the run with a message, and
// libFuzzer then keeps the input that broke it.
#pragma once

#include <cstdio>
#include <cstdlib>

#define ZV_FUZZ_CHECK(condition)                                                               \
    do {                                                                                       \
        if (!(condition)) {                                                                    \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                      \
        }                                                                                      \
    } while (0)
