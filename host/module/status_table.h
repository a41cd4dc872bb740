// The one table of statuses a host meets: the module's and those of the
// host's own callbacks, each with its number, name, words and meaning.
#pragma once

#include <span>

#include <zvfeps/zveps.h>

namespace zveps {

// Every status, in order of code descending.
std::span<const ZvepsStatusEntry> statusTable();

// The entry of status, or null for a status nobody here knows.
const ZvepsStatusEntry* statusEntry(int32_t status);

}  // namespace zveps
