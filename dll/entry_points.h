#pragma once

// The exports are declared with the records; this header only marks them
// for export from the module.
#include <zvfeps/host_records.h>
