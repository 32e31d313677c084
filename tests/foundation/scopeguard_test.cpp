#include "foundation/scopeguard.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// The cleanup runs once when the scope ends, normally or through an
// exception, and not at all once dismissed.
TEST(ScopeGuard, RunsOnLeavingUnlessDismissed)
{
    int runs = 0;
    {
        ScopeGuard guard([&runs] { ++runs; });
    }
    EXPECT_EQ(runs, 1);

    runs = 0;
    EXPECT_THROW(
        {
            ScopeGuard guard([&runs] { ++runs; });
            throw std::runtime_error("left early");
        },
        std::runtime_error);
    EXPECT_EQ(runs, 1);

    runs = 0;
    {
        ScopeGuard guard([&runs] { ++runs; });
        guard.dismiss();
    }
    EXPECT_EQ(runs, 0);
}

}  // namespace
