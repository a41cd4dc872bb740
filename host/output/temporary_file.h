// What the host's output files and spooled input share: where temporary
// files go, how one is made, and a whole-file copy between descriptors.
//
// Every temporary file of the run is listed from the moment it exists until
// it is removed or takes its target's place, so that an interrupted run can
// remove them all (signal_cleanup.h). Making, removing and settling one are
// done under one lock, which the cleanup takes too: a temporary file is never
// on disk and off the list, and a target is never left half replaced.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace zveps {

// $TMPDIR, or /tmp, with its trailing separator.
std::string temporaryDirectory();

// Creates a temporary file in directory ("" for the current one, else with
// its trailing separator) under a short name of its own, lists it, and puts
// its name into path. Gives its descriptor, or -1 with errno set.
int makeTemporary(const std::string& directory, std::string& path);

// Removes a listed temporary file and takes it off the list.
void removeTemporary(const std::string& path);

// Runs settle, which moves or copies the temporary file into its target's
// place, with no cleanup in between, and takes the file off the list when
// settle gives true. Gives what settle gave.
bool settleTemporary(const std::string& path, const std::function<bool()>& settle);

// Removes every listed temporary file, and keeps the list locked so that no
// other is made: for the signal cleanup only, just before the program ends.
void removeEveryTemporary();

// Removes every listed temporary file and empties the list, for an
// application that ends on a signal of its own handling: a conversion under
// way then fails where it would settle its file.
void removeTemporaries();

// Copies everything from one descriptor to the other. False, with errno
// set, on a read or write error.
bool copyAll(int from, int to);

// Removes every listed temporary file and empties the list, for an
// application that ends on a signal of its own handling: a conversion under
// way then fails where it would settle its file.
void removeTemporaries();

// Copies everything from one descriptor to the other as long as it comes to
// no more than limit bytes: 1 done, 0 when from holds more, -1 on a read or
// write error with errno set.
int copyAtMost(int from, int to, int64_t limit);

}  // namespace zveps
