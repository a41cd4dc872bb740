// The process's temporary files at the library's boundary.
#include <zvfeps/zveps.h>

#include "signal_cleanup.h"
#include "temporary_file.h"

extern "C" {

int32_t zvepsStartSignalCleanup(void) { return zveps::startSignalCleanup(); }

void zvepsRemoveTemporaries(void) { zveps::removeTemporaries(); }

}  // extern "C"
