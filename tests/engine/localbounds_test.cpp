// The bounds the per-location extrapolations hand on, against a dense
// computation of the test's own: per location its own bounds (those the info
// needs everywhere and there, its invariant's and its outgoing guards') raised
// by those of every location reachable from it over edges that do not assign
// the clock, then the maximum over the processes' locations, for random
// location vectors of the family models and of random hand-built systems.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "checker_fixture.h"
#include "engine/stages/clockreduction.h"
#include "engine/stages/localnormalisation.h"
#include "engine/stages/normalisationinfo.h"
#include "engine/stages/propertykeys.h"
#include "families/families.h"
#include "model/process.h"
#include "model/tables.h"
#include "model/transition.h"
#include "norm_fixture.h"

namespace {

using Pair = LocatedNormalisationFilter::Pair;
using Table = std::vector<std::vector<std::vector<Pair>>>;  // process, location, clock

void raise(Pair& to, const NormalisationInfo::Bounds& from, size_t k)
{
    if (k < from.lower.size()) {
        to.first = std::max(to.first, from.lower[k]);
        to.second = std::max(to.second, from.upper[k]);
    }
}

Table denseBounds(System& system, const NormalisationInfo& info, size_t clocks)
{
    Table table(static_cast<size_t>(system.getProcessCount()));
    for (int p = 0; p < system.getProcessCount(); ++p) {
        Process* process = system.getProcess(p);
        const size_t count = static_cast<size_t>(process->getLocationCount());
        std::vector<std::vector<Pair>> own(count,
                                           std::vector<Pair>(clocks, {ZONE_INACTIVE_CLOCK, ZONE_INACTIVE_CLOCK}));
        for (size_t l = 0; l < count; ++l) {
            NormalisationInfo invariant;
            process->locations[l]->accept(invariant);
            const auto here = info.located.find({p, static_cast<int32_t>(l)});
            for (size_t k = 0; k < clocks; ++k) {
                raise(own[l][k], info.everywhere, k);
                raise(own[l][k], invariant.everywhere, k);
                if (here != info.located.end())
                    raise(own[l][k], here->second, k);
            }
        }
        for (const ObjectHandle<Transition>& edge : process->getTransitions()) {
            NormalisationInfo guard;
            edge->accept(guard);
            for (size_t k = 0; k < clocks; ++k)
                raise(own[static_cast<size_t>(edge->source->number)][k], guard.everywhere, k);
        }
        auto& result = table[static_cast<size_t>(p)];
        result = own;
        for (size_t k = 0; k < clocks; ++k) {
            for (size_t from = 0; from < count; ++from) {
                std::vector<char> seen(count, 0);
                std::vector<size_t> stack{from};
                seen[from] = 1;
                while (!stack.empty()) {
                    const size_t l = stack.back();
                    stack.pop_back();
                    Pair& b = result[from][k];
                    b.first = std::max(b.first, own[l][k].first);
                    b.second = std::max(b.second, own[l][k].second);
                    for (const ObjectHandle<Transition>& edge : process->getTransitions()) {
                        const size_t to = static_cast<size_t>(edge->target->number);
                        if (static_cast<size_t>(edge->source->number) == l && seen[to] == 0 &&
                            edge->clocksWritten.count(static_cast<int32_t>(k)) == 0) {
                            seen[to] = 1;
                            stack.push_back(to);
                        }
                    }
                }
            }
        }
    }
    return table;
}

// Some bounds needed everywhere and some at random places.
NormalisationInfo randomInfo(System& system, std::mt19937& random)
{
    NormalisationInfo info;
    const size_t clocks = info.maxLower.size();
    std::uniform_int_distribution<int32_t> value(-3, 40);
    for (size_t k = 1; k < clocks; ++k) {
        if (random() % 3 == 0)
            info.everywhere.lower[k] = value(random);
        if (random() % 3 == 0)
            info.everywhere.upper[k] = value(random);
    }
    for (int n = 0; n < 6; ++n) {
        const int32_t p = static_cast<int32_t>(random() % static_cast<uint32_t>(system.getProcessCount()));
        const int32_t l =
            static_cast<int32_t>(random() % static_cast<uint32_t>(system.getProcess(p)->getLocationCount()));
        info.raiseAt({p, l}, random() % clocks, random() % 2 ? value(random) : ZONE_INACTIVE_CLOCK, value(random));
    }
    return info;
}

// Both filters over the system and the info, on random location vectors
// (drawn from a few, so that the tables' rows are met again), with the
// merge tables cut by the budget: the default, one process in each segment
// or none, and a few small ones; with keptMerges the maxima of the rows are
// kept whenever there are two segments.  Counts in kept the runs that kept
// them.  A budget of 0 leaves the filters' own budgets; segments, when
// given, receives the LU filter's segment count.
void compareAtRandomLocations(System& system, const NormalisationInfo& info, std::mt19937& random,
                              uint32_t budget = 4096, bool keptMerges = false, int* kept = nullptr,
                              size_t* segments = nullptr)
{
    LocalNormalisationFilter local;
    LULocalNormalisationFilter lu;
    for (LocatedNormalisationFilter* filter :
         {static_cast<LocatedNormalisationFilter*>(&local), static_cast<LocatedNormalisationFilter*>(&lu)}) {
        filter->setProperty(PropertyKey::SYSTEM, &system);
        filter->setProperty(PropertyKey::EXPRESSION_INFO, const_cast<NormalisationInfo*>(&info));
        if (budget != 0)
            filter->setSegmentBudget(budget);
        // Maxima kept whenever there are two segments, in two slots or many.
        if (keptMerges)
            filter->setKeptMerges(0, random() % 2 == 0 ? 1 : 9);
        filter->start();
    }
    if (kept != nullptr && lu.keepsMerges())
        ++*kept;
    if (segments != nullptr)
        *segments = lu.segmentCount() + lu.aloneCount();
    // With a budget of 1 only processes of one location share a segment.
    if (budget == 1) {
        size_t several = 0;
        for (int p = 0; p < system.getProcessCount(); ++p)
            several += system.getProcess(p)->getLocationCount() > 1 ? 1 : 0;
        ASSERT_EQ(lu.aloneCount(), several);
    }
    const size_t clocks = static_cast<size_t>(normalisationClockCount());
    const Table dense = denseBounds(system, info, clocks);
    for (int p = 0; p < system.getProcessCount(); ++p)
        for (int l = 0; l < system.getProcess(p)->getLocationCount(); ++l)
            ASSERT_EQ(lu.boundsOf(p, l), dense[static_cast<size_t>(p)][static_cast<size_t>(l)]) << p << " " << l;
    GlobalState* state = system.getInitialState();
    std::vector<std::vector<const ControlState*>> vectors(8);
    for (auto& v : vectors)
        for (int p = 0; p < system.getProcessCount(); ++p) {
            Process* process = system.getProcess(p);
            v.push_back(process->locations[random() % static_cast<uint32_t>(process->getLocationCount())]);
        }
    for (int round = 0; round < 200; ++round) {
        const std::vector<const ControlState*>& v = vectors[random() % vectors.size()];
        for (int p = 0; p < system.getProcessCount(); ++p) {
            Process* process = system.getProcess(p);
            state->setLocation(
                p, round < 100 ? v[static_cast<size_t>(p)]
                               : process->locations[random() % static_cast<uint32_t>(process->getLocationCount())]);
        }
        // A missing location bounds nothing.
        const int missing =
            round % 9 == 8 ? static_cast<int>(random() % static_cast<uint32_t>(system.getProcessCount())) : -1;
        if (missing >= 0)
            state->setLocation(missing, nullptr);
        // Zones as wide as the clocks, and wider ones.
        const size_t dim = round % 4 == 3 ? clocks + 2 : static_cast<size_t>(state->zone->dim);
        const size_t n = std::max(dim, clocks);
        std::vector<int32_t> lower(n, ZONE_INACTIVE_CLOCK);
        std::vector<int32_t> upper(n, ZONE_INACTIVE_CLOCK);
        for (int p = 0; p < system.getProcessCount(); ++p) {
            if (p == missing)
                continue;
            const auto& b = dense[static_cast<size_t>(p)][static_cast<size_t>(state->getLocation(p)->number)];
            for (size_t k = 1; k < clocks; ++k) {
                lower[k] = std::max(lower[k], b[k].first);
                upper[k] = std::max(upper[k], b[k].second);
            }
        }
        lower[0] = 0;
        upper[0] = 0;
        lu.mergeAt(state, dim);
        ASSERT_EQ(std::vector<int32_t>(lu.lower(), lu.lower() + n), lower);
        ASSERT_EQ(std::vector<int32_t>(lu.upper(), lu.upper() + n), upper);
        std::vector<int32_t> max(n);
        for (size_t k = 0; k < n; ++k)
            max[k] = std::max(lower[k], upper[k]);
        local.mergeAt(state, dim);
        ASSERT_EQ(std::vector<int32_t>(local.lower(), local.lower() + n), max);
        if (missing >= 0)
            state->setLocation(missing, system.getProcess(missing)->locations[0]);
    }
    state->release();
}

class FamilyLocalBounds : public CheckerTest
{};

TEST_F(FamilyLocalBounds, MergedBoundsAreTheDenseOnes)
{
    const std::vector<std::pair<std::string, std::string>> models = {
        {"fischer 4", families::fischerModel(4)},
        {"csma 4", families::csmaModel(4)},
        {"fddi 3", families::fddiModel(3)},
        {"train-gate 3", families::trainGateModel(3)},
        {"counters", families::countersModel(3, 2, true)},
    };
    std::mt19937 random(33);
    int kept = 0;
    for (const auto& [name, xml] : models) {
        SCOPED_TRACE(name);
        load(xml);
        makeChecker(CheckerOptions{});
        System& system = *checker->getSystem();
        compareAtRandomLocations(system, NormalisationInfo(), random);
        for (int n = 0; n < 3; ++n)
            compareAtRandomLocations(system, randomInfo(system, random), random);
        for (uint32_t budget : {1u, 3u, 16u, 100u})
            compareAtRandomLocations(system, randomInfo(system, random), random, budget);
        // Budgets that leave no process alone in most of the models.
        for (uint32_t budget : {20u, 24u, 400u})
            compareAtRandomLocations(system, randomInfo(system, random), random, budget, true, &kept);
    }
    EXPECT_GT(kept, 4);
}

// Networks whose location combinations exceed the segment budget but not
// the budget of one table over every process: by default one segment covers
// them all, and the merge reads its rows alone; with the budget set, they
// are cut into several.  Both as the dense merge.
TEST_F(FamilyLocalBounds, OneTableOverEveryProcessMergesAsTheDenseOnes)
{
    const std::vector<std::pair<std::string, std::string>> models = {
        {"csma 9", families::csmaModel(9)},
        {"fischer 7", families::fischerModel(7)},
    };
    std::mt19937 random(35);
    for (const auto& [name, xml] : models) {
        SCOPED_TRACE(name);
        load(xml);
        makeChecker(CheckerOptions{});
        System& system = *checker->getSystem();
        size_t segments = 0;
        for (int n = 0; n < 3; ++n) {
            compareAtRandomLocations(system, n == 0 ? NormalisationInfo() : randomInfo(system, random), random, 0,
                                     false, nullptr, &segments);
            EXPECT_EQ(segments, 1u);
        }
        compareAtRandomLocations(system, randomInfo(system, random), random, 4096, false, nullptr, &segments);
        EXPECT_GT(segments, 1u);
    }
}

// A clock compared only with a bound that always divides by zero: no
// collector of clock bounds keeps it, at any location or for the whole
// model.
TEST_F(FamilyLocalBounds, BoundsThatAlwaysRaiseBoundNothing)
{
    const char* const guards[] = {"y &gt;= 4 / (A - A)", "y &gt;= 4 % (A - A)", "x - y &lt;= 1 + 4 / (A - A)"};
    for (const char* guard : guards) {
        SCOPED_TRACE(guard);
        load(std::string("<nta><declaration>clock x, y;</declaration>"
                         "<template><name>T</name><parameter>const int A</parameter>"
                         "<location id=\"l0\"><name>L0</name><label kind=\"invariant\">x &lt;= 1</label></location>"
                         "<location id=\"l1\"><name>L1</name><label kind=\"invariant\">y &lt;= 4 % (A - A)</label>"
                         "</location><init ref=\"l0\"/>"
                         "<transition><source ref=\"l0\"/><target ref=\"l0\"/><label kind=\"guard\">x == 1</label>"
                         "<label kind=\"assignment\">x = 0</label></transition>"
                         "<transition><source ref=\"l0\"/><target ref=\"l1\"/><label kind=\"guard\">") +
             guard +
             "</label></transition></template>"
             "<instantiation>P = T(0);</instantiation><system>system P;</system></nta>");
        makeChecker(CheckerOptions{});
        System& system = *checker->getSystem();
        const unsigned y = 2;
        NormalisationInfo whole;
        system.accept(whole);
        EXPECT_EQ(whole.maxLower, (std::vector<int32_t>{ZONE_INACTIVE_CLOCK, 1, ZONE_INACTIVE_CLOCK}));
        EXPECT_EQ(whole.maxUpper, (std::vector<int32_t>{ZONE_INACTIVE_CLOCK, 1, ZONE_INACTIVE_CLOCK}));
        EXPECT_TRUE(whole.constraints.empty());

        NormalisationInfo none;
        LULocalNormalisationFilter lu;
        lu.setProperty(PropertyKey::SYSTEM, &system);
        lu.setProperty(PropertyKey::EXPRESSION_INFO, &none);
        lu.start();
        ActiveClockReductionFilter reduction;
        reduction.setProperty(PropertyKey::SYSTEM, &system);
        reduction.setProperty(PropertyKey::EXPRESSION_INFO, &none);
        reduction.start();
        for (int l = 0; l < 2; ++l) {
            SCOPED_TRACE(l);
            EXPECT_EQ(lu.boundsOf(0, l)[y], Pair(ZONE_INACTIVE_CLOCK, ZONE_INACTIVE_CLOCK));
            EXPECT_EQ(reduction.activeIn(system.getProcess(0)->locations[static_cast<size_t>(l)]->id).count(y), 0u);
        }
    }
}

// The tables hold the rows a search meets, not every combination: a few
// words before the first merge, a page of rows for each combination met.
TEST_F(FamilyLocalBounds, TablesHoldTheRowsMet)
{
    const std::vector<std::pair<std::string, std::string>> models = {
        {"csma 9", families::csmaModel(9)},
        {"fischer 7", families::fischerModel(7)},
        {"fddi 3", families::fddiModel(3)},
    };
    std::mt19937 random(36);
    for (const auto& [name, xml] : models) {
        SCOPED_TRACE(name);
        load(xml);
        makeChecker(CheckerOptions{});
        System& system = *checker->getSystem();
        LULocalNormalisationFilter lu;
        NormalisationInfo info;
        lu.setProperty(PropertyKey::SYSTEM, &system);
        lu.setProperty(PropertyKey::EXPRESSION_INFO, &info);
        lu.start();
        size_t combinations = 1;
        for (int p = 0; p < system.getProcessCount(); ++p)
            combinations *= static_cast<size_t>(system.getProcess(p)->getLocationCount());
        const size_t rowBytes = 2 * static_cast<size_t>(normalisationClockCount()) * sizeof(int32_t);
        const size_t pageBytes = 64 * rowBytes;
        const size_t before = lu.tableBytes();
        EXPECT_LE(before, combinations * rowBytes / 16);
        GlobalState* state = system.getInitialState();
        lu.mergeAt(state, static_cast<size_t>(state->zone->dim));
        EXPECT_GT(lu.tableBytes(), before);
        EXPECT_LE(lu.tableBytes(), before + pageBytes);
        for (int n = 0; n < 8; ++n) {
            for (int p = 0; p < system.getProcessCount(); ++p) {
                Process* process = system.getProcess(p);
                state->setLocation(p,
                                   process->locations[random() % static_cast<uint32_t>(process->getLocationCount())]);
            }
            lu.mergeAt(state, static_cast<size_t>(state->zone->dim));
        }
        EXPECT_LE(lu.tableBytes(), before + 9 * pageBytes);
        state->release();
    }
}

class HandBuiltLocalBounds : public normtest::HandBuilt
{
protected:
    void SetUp() override
    {
        HandBuilt::SetUp();
        addClocks({"x", "y", "z"});
    }
};

TEST_F(HandBuiltLocalBounds, MergedBoundsAreTheDenseOnes)
{
    // Random networks of three processes over clocks x, y, z: random
    // invariants, guards (bounds and differences) and resets.
    std::mt19937 random(34);
    int kept = 0;
    std::uniform_int_distribution<int> bound(-6, 12);
    for (int model = 0; model < 30; ++model) {
        SCOPED_TRACE(model);
        processes.clear();
        makeSystem({{"A", "B", "C"}, {"D", "E"}, {"F", "G", "H", "I"}});
        for (int p = 0; p < 3; ++p) {
            const int count = processes[static_cast<size_t>(p)]->getLocationCount();
            for (int l = 0; l < count; ++l)
                if (random() % 3 == 0)
                    location(p, l)->setInvariant(clockExpr(1 + static_cast<int>(random() % 3), 0, bound(random), false),
                                                 "inv");
            for (int e = 0; e < 5; ++e) {
                const int i = static_cast<int>(random() % 4);
                const int j = i == 0 ? 1 + static_cast<int>(random() % 3) : static_cast<int>(random() % 4);
                std::vector<int> reset;
                for (int k = 1; k < 4; ++k)
                    if (random() % 4 == 0)
                        reset.push_back(k);
                edge(p, static_cast<int>(random() % static_cast<uint32_t>(count)),
                     static_cast<int>(random() % static_cast<uint32_t>(count)),
                     i == j ? normtest::noGuard() : clockExpr(i, j, bound(random), random() % 2 == 0), reset);
            }
        }
        finishSystem();
        compareAtRandomLocations(*system, randomInfo(*system, random), random, model % 3 == 0 ? 4096u : 1u + model % 7,
                                 model % 2 == 1, &kept);
    }
    EXPECT_GT(kept, 4);
}

}  // namespace
