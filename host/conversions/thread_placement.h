#pragma once

#include <cstddef>

namespace zveps {

// The processor the calling thread runs on, or -1 where the system does
// not say; what a thread that starts others passes to spreadThread.
int currentProcessor();

// Moves the calling thread, just started by a thread on programCpu, once to
// a processor of its own, the index-th after programCpu among those the
// process may use, and then lets the system place it again as it will.
//
// A new thread starts on the processor of the thread that made it, and the
// system (a virtual machine's above all, which keeps few processors awake)
// moves one of the two off only at its next balancing, some milliseconds
// later: longer than a file takes to read or convert, so that the two
// would share one processor for most of their work.
void spreadThread(int programCpu, std::size_t index);

}  // namespace zveps
