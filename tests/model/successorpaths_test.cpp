// The successor's short paths against the general ones they stand for: the
// resets to 0 made together against zone_setClock one clock after the
// other, the updates of a step on a state (resets gathered, fixed true
// guards skipped) against the interpreted updates of the same step, and the
// kept fixed data guards and synchronisations against their code, over
// random zones and random compiled models.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "compiled_model.h"
#include "model/errors.h"
#include "model/region.h"
#include "model/state.h"
#include "model/system.h"
#include "model/transition.h"
#include "zones/dbm.h"
#include "zones/zone_test_support.h"

namespace {

using zonetest::Matrix;

// Any matrix at all: the resets must agree on every one, not only on
// closed zones.
Matrix arbitraryMatrix(std::mt19937& rng, uint32_t dim)
{
    Matrix m(static_cast<size_t>(dim) * dim);
    std::uniform_int_distribution<int32_t> any(INT32_MIN, INT32_MAX);
    for (RawBound& b : m)
        b = any(rng);
    return m;
}

Matrix emptiedZone(std::mt19937& rng, uint32_t dim)
{
    Matrix m = zonetest::randomZone(rng, dim);
    m[std::uniform_int_distribution<size_t>(0, dim - 1)(rng) * (dim + 1)] = -1;
    return m;
}

}  // namespace

TEST(ResetToZero, LeavesTheMatrixOfTheResetsOneByOne)
{
    std::mt19937 rng(20261217);
    struct Kind
    {
        const char* name;
        Matrix (*make)(std::mt19937&, uint32_t);
    };
    const Kind kinds[] = {
        {"closed", [](std::mt19937& r, uint32_t d) { return zonetest::randomZone(r, d); }},
        {"near the limits", zonetest::randomZoneNearLimit},
        {"empty", emptiedZone},
        {"arbitrary", arbitraryMatrix},
    };
    const uint32_t dims[] = {2, 3, 4, 5, 7, 12, 17, 33, 65, 70, 130, 255};
    for (const Kind& kind : kinds)
        for (uint32_t dim : dims) {
            // The plain closure of the random closed zones is cubic: their
            // large matrices would take long.
            const bool slow = kind.make != zonetest::randomZoneNearLimit && kind.make != arbitraryMatrix;
            if (slow && dim > 33)
                continue;
            const int rounds = dim > 64 ? 4 : 40;
            for (int round = 0; round < rounds; ++round) {
                const Matrix start = kind.make(rng, dim);
                // Clocks 1 .. dim - 1, some twice, up to twice as many as there are.
                std::uniform_int_distribution<uint32_t> clock(1, dim - 1);
                const uint32_t n = std::uniform_int_distribution<uint32_t>(1, 2 * (dim - 1))(rng);
                std::vector<uint32_t> clocks(n);
                for (uint32_t& c : clocks)
                    c = clock(rng);
                Matrix expected = start;
                for (uint32_t c : clocks)
                    zone_setClock(expected.data(), dim, c, 0);
                Zone* zone = region::allocate(static_cast<int>(dim), false);
                region::copyRaw(zone, start.data(), static_cast<int>(dim));
                region::resetToZero(zone, clocks.data(), n);
                const Matrix got(zone->raw(), zone->raw() + static_cast<size_t>(dim) * dim);
                region::free(zone);
                ASSERT_EQ(got, expected) << kind.name << " dim " << dim << " resets " << n;
            }
        }
}

namespace {

// Random networks whose edges mix resets to 0, other clock assignments,
// integer updates (some out of range, some dividing by zero), no update and
// clock guards or none; sometimes with code before and after every step.
class SuccessorPathsTest : public CompiledModelTest
{
protected:
    std::string randomModel(std::mt19937& rng)
    {
        auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
        const int clocks = 1 + pick(5);
        const int processes = 1 + pick(4);
        std::string text;
        for (int c = 0; c < clocks; ++c)
            text += "clock x" + std::to_string(c) + ";\n";
        text += "int[0,3] a; int[-2,2] b[2]; chan c[2]; broadcast chan d;\n";
        if (pick(3) == 0)
            text += "before_update { a = (a + 1) % 4 }\n";
        if (pick(3) == 0)
            text += "after_update { b[0] = a - 2 }\n";
        auto clockName = [&] { return "x" + std::to_string(pick(clocks)); };
        auto update = [&]() -> std::string {
            std::string u;
            const int parts = pick(4);
            for (int k = 0; k < parts; ++k) {
                if (!u.empty())
                    u += ", ";
                switch (pick(8)) {
                case 0:
                    u += clockName() + " = " + std::to_string(1 + pick(5));
                    break;
                case 1:
                    u += "a = a + 1";
                    break;
                case 2:
                    u += "b[1] = " + std::to_string(pick(7) - 3);
                    break;
                case 3:
                    u += "a = 6 / a";
                    break;
                default:
                    u += clockName() + " = 0";
                }
            }
            return u;
        };
        for (int p = 0; p < processes; ++p) {
            text += "process P" + std::to_string(p) + "() { state s0, s1; init s0;\n  trans ";
            const int edges = 1 + pick(5);
            for (int e = 0; e < edges; ++e) {
                if (e > 0)
                    text += ",\n    ";
                text += pick(2) ? "s0 -> s1 {" : "s1 -> s0 {";
                static const char* const dataGuards[] = {"", "", "a == 1", "b[a % 2] > 0", "true", "1 < 0"};
                std::string guard = dataGuards[pick(6)];
                const bool clockGuard = pick(3) == 0;
                if (clockGuard)
                    guard += (guard.empty() ? "" : " && ") + clockName() + (pick(2) ? " < " : " >= ") +
                             std::to_string(pick(6));
                if (!guard.empty())
                    text += " guard " + guard + ";";
                static const char* const syncs[] = {"", "", "c[0]!", "c[1]?", "d!", "d?", "c[a % 2]!"};
                std::string sync = syncs[pick(7)];
                // Broadcast receivers take no clock guard.
                if (clockGuard && sync == "d?")
                    sync = "d!";
                if (!sync.empty())
                    text += " sync " + sync + ";";
                const std::string u = update();
                if (!u.empty())
                    text += " assign " + u + ";";
                text += " }";
            }
            text += ";\n}\n";
        }
        text += "system ";
        for (int p = 0; p < processes; ++p)
            text += (p > 0 ? ", P" : "P") + std::to_string(p);
        return text + ";\n";
    }

    // The state's zone set to a random closed zone (near the limits at
    // times) and its integers to random values in their ranges.
    GlobalState* randomState(std::mt19937& rng)
    {
        GlobalState* s = initialState()->clone();
        states.push_back(s);
        const uint32_t dim = static_cast<uint32_t>(s->zone->dim);
        const Matrix m = std::uniform_int_distribution<int>(0, 3)(rng) == 0 ? zonetest::randomZoneNearLimit(rng, dim)
                                                                            : zonetest::randomZone(rng, dim);
        region::copyRaw(s->zone, m.data(), static_cast<int>(dim));
        int32_t* v = s->getIntegers();
        v[0] = std::uniform_int_distribution<int32_t>(0, 3)(rng);
        for (int k = 1; k < 3; ++k)
            v[k] = std::uniform_int_distribution<int32_t>(-2, 2)(rng);
        return s;
    }

    GlobalState* copyOf(GlobalState* s)
    {
        GlobalState* c = s->clone();
        states.push_back(c);
        return c;
    }

    // The error the updates raise, empty for none.
    template <class Run>
    static std::string outcome(Run run)
    {
        try {
            run();
        } catch (const CannotEvaluateExpression& e) {
            return std::string("error: ") + e.what();
        }
        return std::string();
    }
};

}  // namespace

TEST_F(SuccessorPathsTest, GatheredUpdatesAndSkippedGuardsMatchTheGeneralPath)
{
    std::mt19937 rng(1217);
    int gathered = 0, skippedGuards = 0, errors = 0;
    for (int model = 0; model < 60; ++model) {
        const std::string text = randomModel(rng);
        ASSERT_TRUE(compile(text)) << text;
        std::vector<const Transition*> all;
        for (const ObjectHandle<Process>& p : system->processes)
            for (const ObjectHandle<Transition>& t : p->getTransitions())
                all.push_back(t.get());
        for (const Transition* t : all) {
            gathered += t->onlyResetsToZero() && !t->zeroResets.empty();
            // The kept data guard and synchronisation answer as the code does.
            for (int round = 0; round < 4; ++round) {
                GlobalState* s = randomState(rng);
                bool holds = false;
                try {
                    holds = t->dataGuard->evaluate(s) != 0;
                } catch (const CannotEvaluateExpression&) {
                }
                ASSERT_EQ(t->isEnabled(s), holds) << text;
                ASSERT_EQ(t->syncValue(s), t->sync ? t->sync->evaluate(s) : 0) << text;
            }
            if (t->guardAlwaysHolds()) {
                ++skippedGuards;
                GlobalState* s = randomState(rng);
                GlobalState* c = copyOf(s);
                ASSERT_TRUE(t->applyGuard(c)) << text;
                ASSERT_TRUE(c->equals(s)) << text;
            }
        }
        for (int step = 0; step < 40; ++step) {
            // Any edges in any order: the updates do not look at locations.
            std::vector<const Transition*> edges;
            const int n = 1 + std::uniform_int_distribution<int>(0, 4)(rng);
            for (int k = 0; k < n; ++k)
                edges.push_back(all[std::uniform_int_distribution<size_t>(0, all.size() - 1)(rng)]);
            edges.push_back(nullptr);
            GlobalState* s = randomState(rng);
            GlobalState* general = copyOf(s);
            GlobalState* gatheredState = copyOf(s);
            const std::string expected =
                outcome([&] { system->applyUpdates(static_cast<PublicState*>(general), edges.data()); });
            const std::string got = outcome([&] { system->applyUpdates(gatheredState, edges.data()); });
            errors += !expected.empty();
            ASSERT_EQ(got, expected) << text;
            ASSERT_TRUE(gatheredState->equals(general)) << text;
            ASSERT_TRUE(gatheredState->metas->equals(general->metas)) << text;
        }
        releaseStates();
    }
    // The random models reach every path.
    EXPECT_GT(gathered, 0);
    EXPECT_GT(skippedGuards, 0);
    EXPECT_GT(errors, 0);
}
