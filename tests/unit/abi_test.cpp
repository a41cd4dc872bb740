#include <gtest/gtest.h>

#include "host_records.h"

// The 32-bit offsets are held at compile time in the records' header; these
// show the 64-bit widening keeps every non-pointer field's width.
TEST(Records, NonPointerFieldsKeepTheirWidth) {
    EXPECT_EQ(sizeof(FileInfo::width), 4U);
    EXPECT_EQ(sizeof(LoadRequest::userData), 4U);
    EXPECT_EQ(sizeof(LoadRequest::readBufferSize), 4U);
    EXPECT_EQ(sizeof(HostBitmap::palette), 4U);
    EXPECT_EQ(sizeof(SaveRequest::hostFields1), 1666U);
    EXPECT_EQ(offsetof(SaveRequest, endCallback) - offsetof(SaveRequest, startCallback),
              sizeof(void*));
}
