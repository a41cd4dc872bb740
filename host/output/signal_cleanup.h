// What an interrupted run leaves: SIGINT, SIGTERM and SIGHUP remove every
// temporary file of the run, leave finished outputs as they are, and end the
// program with 128 + the signal's number. SIGPIPE is ignored, so that a
// reader that goes away is a write error like any other, reported in one
// line, with the temporary files removed on the way out; SIGXFSZ likewise,
// so that a file-size limit is a write error like a full disk.
#pragma once

namespace zveps {

// Called once, first thing in main, while the program still runs on one
// thread: the three signals are blocked here and in every thread made after,
// and one thread of its own waits for them. SIGPIPE and SIGXFSZ are ignored.
// 0, or the system's error number when the waiting thread cannot start (the
// three signals then keep their default action).
int startSignalCleanup();

}  // namespace zveps
