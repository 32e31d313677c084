// The deadlock predicate's fast path against its plain path: on every state
// a search reaches in random networks (committed and urgent locations,
// urgent channels, invariants that stop time, diagonal guards, locations
// without a way out), and on the same states undelayed and reaching beyond
// their invariants, the deadlocked and live parts, as the zones that
// dd_extractZone writes in their order, and the zones evaluate narrows to,
// are the same bytes.  And the fast path answers from zones where one
// widened predecessor, or a few together, cover the zone.
#include <gtest/gtest.h>

#include <list>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "checker_fixture.h"
#include "diagrams/cdd.h"
#include "engine/stages/deadlock.h"
#include "engine/stages/propertykeys.h"
#include "model/formulabuilder.h"
#include "model/pooledstate.h"
#include "model/region.h"
#include "model/state.h"
#include "zones/dbm.h"

namespace {

// ------------------------------------------------------------ networks

std::string randomNetwork(std::mt19937& rng)
{
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    const char* const clocks[] = {"x", "y"};
    auto bound = [&](const char* clock) {
        static const char* const ops[] = {" &gt;= ", " &lt;= ", " == ", " &lt; ", " &gt; "};
        return std::string(clock) + ops[pick(5)] + std::to_string(pick(4));
    };
    std::vector<std::string> templates;
    std::string system = "system ";
    const int processes = 1 + pick(3);
    for (int p = 0; p < processes; ++p) {
        std::string t = "<template><name>P" + std::to_string(p) + "</name>";
        const int locations = 2 + pick(3);
        for (int l = 0; l < locations; ++l) {
            t += "<location id=\"l" + std::to_string(l) + "\"><name>L" + std::to_string(l) + "</name>";
            if (pick(3) == 0)
                t += "<label kind=\"invariant\">" + std::string(clocks[pick(2)]) +
                     " &lt;= " + std::to_string(1 + pick(3)) + "</label>";
            const int kind = pick(8);
            if (kind == 0)
                t += "<committed/>";
            else if (kind == 1)
                t += "<urgent/>";
            t += "</location>";
        }
        t += "<init ref=\"l0\"/>";
        // Up to three edges out of each location, none out of some.
        for (int k = 0; k < 3 * locations; ++k) {
            if (pick(2) == 0)
                continue;
            const int from = k / 3;
            std::string guard;
            auto conjoin = [&](const std::string& g) { guard += (guard.empty() ? "" : " &amp;&amp; ") + g; };
            const int sync = pick(10) < 7 ? 0 : 2 + pick(4);
            const bool urgent = sync >= 4;
            if (pick(3) == 0)
                conjoin("v == " + std::to_string(pick(3)));
            if (!urgent) {
                if (pick(3) != 0)
                    conjoin(bound(clocks[pick(2)]));
                if (pick(4) == 0) {
                    static const char* const diagonal[] = {" &lt;= ", " &gt;= ", " &lt; ", " &gt; "};
                    conjoin(std::string("x - y") + diagonal[pick(4)] + std::to_string(pick(5) - 2));
                }
            }
            t += "<transition><source ref=\"l" + std::to_string(from) + "\"/><target ref=\"l" +
                 std::to_string(pick(locations)) + "\"/>";
            if (!guard.empty())
                t += "<label kind=\"guard\">" + guard + "</label>";
            if (sync >= 2)
                t += std::string("<label kind=\"synchronisation\">") + (urgent ? "u" : "a") +
                     (sync % 2 == 0 ? "!" : "?") + "</label>";
            std::string update;
            if (sync % 2 == 0 && pick(3) == 0)
                update = "v = " + std::to_string(pick(3));
            for (const char* c : clocks)
                if (pick(3) == 0)
                    update += (update.empty() ? "" : ", ") + std::string(c) + " = 0";
            if (!update.empty())
                t += "<label kind=\"assignment\">" + update + "</label>";
            t += "</transition>";
        }
        templates.push_back(t + "</template>");
        system += (p == 0 ? "P" : ", P") + std::to_string(p);
    }
    return xmlModel("clock x, y; int[0,2] v; chan a; urgent chan u;", templates, system + ";");
}

// ----------------------------------------------------------- comparison

struct Comparison
{
    int states = 0;
    int deadlocked = 0;
    DeadlockHelper::Answers fast;
    std::string firstMismatch;
};

Comparison* comparison = nullptr;

std::string zonesText(const std::list<GlobalState*>& states)
{
    std::ostringstream out;
    for (const GlobalState* s : states) {
        region::print(s->zone, out);
        out << "\n";
    }
    return out.str();
}

// The zones of a diagram as insertZonesOf writes them, as text of their
// bounds; releases what it made.
std::string zonesOf(const CddHandle& part, const GlobalState& like)
{
    PooledStates out;
    insertZonesOf(part, like, out.states, out.states.end());
    return zonesText(out.states);
}

// Everything the helper answers about s, by one path.
std::string answers(DeadlockHelper& helper, GlobalState* s)
{
    std::string text;
    CddHandle inside;
    const CddHandle dead = helper.deadlockedPart(s, &inside);
    text += "deadlocked\n" + zonesOf(dead, *s) + "inside\n" + zonesOf(inside, *s);
    for (bool deadlocked : {true, false}) {
        PooledStates split;
        split.add(s->clone());
        helper.split(split.states, deadlocked);
        text += (deadlocked ? "split deadlocked\n" : "split live\n") + zonesText(split.states);
        PooledState narrowed(s->clone());
        const bool some = helper.narrow(narrowed.get(), deadlocked);
        std::ostringstream zone;
        region::print(narrowed.get()->zone, zone);
        text +=
            std::string(deadlocked ? "narrow deadlocked " : "narrow live ") + (some ? "T " : "F ") + zone.str() + "\n";
    }
    return text;
}

// A deadlock predicate that asks both paths about every state the search
// gives it, records whether they agree, and then answers that nothing is
// deadlocked, so that the search reaches every state.
class ComparingDeadlock : public CDDDeadlockExpr
{
public:
    explicit ComparingDeadlock(const ObjectHandle<System>& system) : CDDDeadlockExpr(system), plain(new DeadlockHelper)
    {
        plain->setPath(DeadlockPath::Plain);
        plain->setProperty(PropertyKey::SYSTEM, system.get());
        plain->start();
    }
    ~ComparingDeadlock() override
    {
        if (comparison == nullptr)
            return;
        const DeadlockHelper::Answers& a = getHelper()->answers();
        comparison->fast.coveredByOne += a.coveredByOne;
        comparison->fast.coveredBySeveral += a.coveredBySeveral;
        comparison->fast.byDiagrams += a.byDiagrams;
    }

    bool evaluate(PublicState* state) override
    {
        compareAround(state->getGlobalState());
        return false;
    }

    void filter(std::list<GlobalState*>& states) override
    {
        for (GlobalState* s : states) {
            compareAround(s);
            s->release();
        }
        states.clear();
    }

private:
    // The state as the search holds it, undelayed (its lower bounds raised
    // to the upper ones where there are any, a corner of it) and reaching
    // beyond its invariants (no upper bounds).
    void compareAround(GlobalState* s)
    {
        compare(s);
        const uint32_t dim = static_cast<uint32_t>(s->zone->dim);
        PooledState corner(s->clone());
        for (uint32_t k = 1; k < dim; ++k) {
            const RawBound upper = zone_cell(corner.get()->zone->raw(), dim, k, 0);
            if (upper != ZONE_INFINITY)
                zone_constrain(corner.get()->zone->raw(), dim, 0, k, zone_complement(upper) | 1);
        }
        if (!zone_isEmpty(corner.get()->zone->raw(), dim))
            compare(corner.get());
        PooledState beyond(s->clone());
        zone_dropUpperBounds(beyond.get()->zone->raw(), dim);
        compare(beyond.get());
    }

    void compare(GlobalState* s)
    {
        const std::string fast = answers(*getHelper(), s);
        const std::string slow = answers(*plain, s);
        ++comparison->states;
        if (fast.rfind("deadlocked\ninside", 0) != 0)
            ++comparison->deadlocked;
        if (fast != slow && comparison->firstMismatch.empty()) {
            std::ostringstream state;
            region::print(s->zone, state);
            comparison->firstMismatch = "state " + state.str() + "\nfast:\n" + fast + "plain:\n" + slow;
        }
    }

    ObjectHandle<DeadlockHelper> plain;
};

TCTLHandle makeComparing(const ObjectHandle<System>& system)
{
    return TCTLHandle(new ComparingDeadlock(system));
}

class DeadlockPaths : public CheckerTest
{};

TEST_F(DeadlockPaths, FastAndPlainPathsAnswerTheSameBytesOnEveryState)
{
    std::mt19937 rng(2024);
    Comparison seen;
    comparison = &seen;
    int models = 0;
    for (int m = 0; m < 3000; ++m) {
        const std::string xml = randomNetwork(rng);
        load(xml);
        CheckerOptions options;
        options.order = m % 2;
        makeChecker(options);
        // Made after the checker, whose activation sets the engine's own.
        setDeadlockFormulaFactory(makeComparing);
        const int before = seen.states;
        verify("E<> deadlock");
        setDeadlockFormulaFactory(makeDeadlockPredicate);
        ASSERT_TRUE(seen.firstMismatch.empty()) << seen.firstMismatch << "\n" << xml;
        ASSERT_GT(seen.states, before) << xml;

        ++models;
    }
    checker.reset();
    comparison = nullptr;
    // Enough states, enough of them deadlocked in part or whole, and each
    // way of the fast path taken often.
    EXPECT_GT(seen.states, 10000);
    EXPECT_GT(seen.deadlocked, 3000);
    EXPECT_GT(seen.fast.coveredByOne, 1000u);
    EXPECT_GT(seen.fast.coveredBySeveral, 1000u);
    EXPECT_GT(seen.fast.byDiagrams, 1000u);
}

}  // namespace
