// What the host's output files and spooled input share: where temporary
// files go, how one is made, and a whole-file copy between descriptors.
#pragma once

#include <string>

namespace zveps {

// $TMPDIR, or /tmp, with its trailing separator.
std::string temporaryDirectory();

// Creates a file from pattern, whose last six characters are "XXXXXX", and
// puts the name made into pattern. Gives its descriptor, or -1 with errno set.
int makeTemporary(std::string& pattern);

// Copies everything from one descriptor to the other. False, with errno
// set, on a read or write error.
bool copyAll(int from, int to);

}  // namespace zveps
