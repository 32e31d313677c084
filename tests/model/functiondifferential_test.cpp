#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "model_fixture.h"
#include "functioncheck.h"

// Random functions (loops, early returns, nested calls, reference and
// value parameters, arrays and records, compound assignments on int and
// bool, constants at the 32-bit limits) give, compiled, what the test's own
// interpreter gives them: through an edge update, guards, an invariant and
// properties, errors and their messages included; calls that write a
// global are refused as guards and properties.  bench/functions_bench.cpp
// runs many more seeds.

namespace {

class FunctionDifferentialTest : public ModelTest
{};

TEST_F(FunctionDifferentialTest, CompiledFunctionsAgreeWithTheInterpreter)
{
    randomfunctions::Tally tally;
    // Fewer under the sanitizers, which run the same code ten times slower.
#if defined(__SANITIZE_ADDRESS__)
    const uint32_t programs = 400;
#else
    const uint32_t programs = 2000;
#endif
    for (uint32_t seed = 1; seed <= programs; ++seed) {
        randomfunctions::Check check(seed, tally);
        std::string failure = check.run();
        if (!failure.empty()) {
            ADD_FAILURE() << "seed " << seed << ": " << failure << "\n" << check.text();
            break;
        }
    }
    // Every program loads, and each way of reading a value is used.
    EXPECT_EQ(tally.programs, static_cast<int>(programs));
    EXPECT_GT(tally.updateErrors, 0);
    EXPECT_LT(tally.updateErrors, tally.updates);
    EXPECT_GT(tally.guards, static_cast<int>(programs));
    EXPECT_GT(tally.invariants, static_cast<int>(programs) / 2);
    EXPECT_GT(tally.refusals, static_cast<int>(programs) / 4);
    std::cout << "programs " << tally.programs << ", updates " << tally.updates << " (" << tally.updateErrors
              << " failing), guards " << tally.guards << ", invariants " << tally.invariants << ", properties "
              << tally.properties << ", refusals " << tally.refusals << std::endl;
}

}  // namespace
