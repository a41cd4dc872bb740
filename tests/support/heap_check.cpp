// Every unit test ends with no module block written past its end: a write
// one byte over a block, which the allocator's rounding would hide, fails
// the test that made it rather than waiting for a crash.
#include <gtest/gtest.h>

#include "failing_heap.h"

namespace {

class DamagedBlockCheck : public testing::EmptyTestEventListener {
public:
    void OnTestStart(const testing::TestInfo& /*test*/) override {
        before_ = zvtest::damagedBlocks();
    }
    void OnTestEnd(const testing::TestInfo& /*test*/) override {
        const long found = zvtest::damagedBlocks() - before_;
        if (found != 0) ADD_FAILURE() << found << " module block(s) written past their end";
    }

private:
    long before_ = 0;
};

// The listeners own what is appended to them.
const bool registered = [] {
    testing::UnitTest::GetInstance()->listeners().Append(new DamagedBlockCheck);
    return true;
}();

}  // namespace
