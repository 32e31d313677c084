// What properties with divisions, remainders, shifts and indexes cost: an
// operand whose operands' ranges keep it from raising costs nothing, and one
// that may raise adds clock bounds only for the comparisons the property's
// order evaluates before it.  Counted as explored states: the searches of
// the one-process model below against the counts of the checker before
// properties that may raise had bounds of their own, and, on the random
// networks of oracle_fixture.h under every option group, E<> and A[] of a
// property with operands that cannot raise against the same property
// written without them, and of a property that may raise against the bounds
// such a property had before they looked at its order
// (raisingBoundsEverywhere).
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/checkers/reachability.h"
#include "oracle_fixture.h"

namespace {

using namespace oracletest;

// L0 (x <= 2) loops on x == 2 with x = 0, v = v % 2 + 1, and goes on x >= 1
// to L2 (x <= 1), which goes back on x == 1 and to L1 on y > 40 && v == 0,
// never enabled; y is never reset, so the bounds of y decide the count.
std::string loopModel(const std::string& declarations)
{
    const std::string t = R"(<template><name>P</name>
  <location id="l0"><name>L0</name><label kind="invariant">x &lt;= 2</label></location>
  <location id="l1"><name>L1</name></location>
  <location id="l2"><name>L2</name><label kind="invariant">x &lt;= 1</label></location>
  <init ref="l0"/>
  <transition><source ref="l0"/><target ref="l0"/><label kind="guard">x == 2</label>
    <label kind="assignment">x = 0, v = v % 2 + 1</label></transition>
  <transition><source ref="l0"/><target ref="l2"/><label kind="guard">x &gt;= 1</label>
    <label kind="assignment">x = 0</label></transition>
  <transition><source ref="l2"/><target ref="l0"/><label kind="guard">x == 1</label></transition>
  <transition><source ref="l2"/><target ref="l1"/><label kind="guard">y &gt; 40 &amp;&amp; v == 0</label></transition>
</template>)";
    return xmlModel(declarations, {t}, "system P;");
}

class RaisingBoundCost : public OracleTest
{
protected:
    struct Outcome
    {
        JobResult result = JOB_CHECKING;
        std::string error;
        int32_t explored = 0;
    };

    Outcome outcome(const CheckerOptions& options, const std::string& query)
    {
        makeChecker(options);
        Outcome out;
        auto job = std::make_unique<TestJob>(checker.get(), property(query));
        try {
            checker->check(job.get());
        } catch (const CannotEvaluateExpression& error) {
            out.error = error.what();
        }
        for (const std::string& e : job->errors)
            out.error += e;
        out.result = job->result;
        // The states the search explored (none is kept after an error).
        const ReachabilityFilter* search = checker->getKeptSearch();
        out.explored = search != nullptr ? static_cast<int32_t>(search->getExploredCount()) : -1;
        return out;
    }

    void TearDown() override
    {
        raisingBoundsEverywhere = false;
        OracleTest::TearDown();
    }
};

}  // namespace

// Each property explores what it did before properties that may raise had
// bounds of their own (the counts of that checker, breadth-first).
TEST_F(RaisingBoundCost, OperandsThatCannotRaiseCostNothing)
{
    const std::string declarations = "int[0,2] v = 1; int[0,3200] a[3] = {0, 1, 3200}; int[0,2] n = 1; clock x, y;";
    struct Case
    {
        std::string declarations;
        const char* query;
        int32_t explored;
    };
    const std::vector<Case> cases = {
        {declarations, "E<> P.L1 && y > a[2]", 3205},
        // The range of n keeps the index in the array.
        {declarations, "E<> P.L1 && y > a[n]", 3205},
        {"int[0,2] v = 1; int a[3] = {0, 1, 3200}; int[0,2] n = 1; clock x, y;", "E<> P.L1 && y > a[n]", 32771},
        // The divisor is never 0.
        {declarations, "E<> P.L1 && y > 3200 && y >= 0 / (n + 1)", 3205},
        {declarations, "E<> P.L1 && y > 3200 / (n + 1) + 1600", 4805},
        // May leave the array, but no clock comparison comes before it.
        {"int[0,2] v = 1; int[0,3200] a[3] = {0, 1, 3200}; int[0,3] n = 1; clock x, y;", "E<> P.L1 && y > a[n]", 3205},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.query) + " with " + c.declarations);
        load(loopModel(c.declarations));
        const Outcome o = outcome(CheckerOptions(), c.query);
        EXPECT_EQ(o.error, "");
        EXPECT_EQ(o.result, JOB_NOT_SATISFIED);
        EXPECT_EQ(o.explored, c.explored);
    }
}

namespace {

// Each raising bound of oracle_fixture.h in a form that cannot raise (a
// divisor, a shift count and an index whose ranges keep them in range), and
// the same values written without such operands, over the same range.
struct SafeBound
{
    const char* raising;
    const char* safe;
    const char* plain;
};
const SafeBound safeBounds[] = {
    {"3 / v", "3 / (v + 1)", "(v == 0 ? 3 : 1)"},
    {"2 / v", "(2 >> v)", "(v == 0 ? 2 : v == 1 ? 1 : 0)"},
    {"3 % v + 1", "(v % 2 + 1)", "(v == 1 ? 2 : 1)"},
    {"3 % v + 2", "M[v]", "(v == 1 ? 3 : 2)"},
};
static_assert(sizeof(safeBounds) / sizeof(safeBounds[0]) == raisingBoundCount);
const char* const safeDeclarations = " const int M[3] = {2, 3, 2};";

// Networks whose zones the property's bounds tell apart: processes that
// loop through locations with invariants on x, resetting x (and only now
// and then assigning v), while y is never reset.
Net loopNet(std::mt19937& rng)
{
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    Net net;
    net.clocks = 2;
    for (int p = 1 + pick(2); p > 0; --p) {
        Proc proc;
        proc.locations = 2 + pick(2);
        for (int l = 0; l < proc.locations; ++l) {
            proc.kind.push_back(0);
            proc.invariant.push_back(pick(3) == 0 ? -1 : 1 + pick(largest));
            proc.invariantClock.push_back(0);
        }
        for (int k = 2 + pick(3); k > 0; --k) {
            Edge e;
            e.from = pick(proc.locations);
            e.to = pick(proc.locations);
            e.clockOp = pick(2) == 0 ? 1 : 3;
            e.clockConst = 1 + pick(largest);
            if (pick(4) == 0)
                e.varGuard = pick(3);
            if (pick(3) == 0)
                e.assign = pick(3);
            e.resets = pick(4) == 0 ? 0 : 1;
            proc.edges.push_back(e);
        }
        net.procs.push_back(proc);
    }
    return net;
}

// Comparisons of y with constants up to 20, beyond the model's: where the
// bounds of a comparison are needed then shows in the counts.
void widenConstants(const F& f, std::mt19937& rng)
{
    if (f->kind == Formula::ClockOp && f->c == 1)
        f->b = static_cast<int>(rng() % 21u);
    if (f->l)
        widenConstants(f->l, rng);
    if (f->r)
        widenConstants(f->r, rng);
}

// Whether every bound of a is at most b's, a bound a needs at one place
// against b's there or everywhere, and a's difference constraints b's too.
bool dominated(const NormalisationInfo& a, const NormalisationInfo& b)
{
    auto atMost = [](const std::vector<int32_t>& x, const std::vector<int32_t>& y) {
        for (size_t k = 0; k < x.size(); ++k)
            if (x[k] > y[k])
                return false;
        return true;
    };
    if (!atMost(a.maxLower, b.maxLower) || !atMost(a.maxUpper, b.maxUpper) ||
        !atMost(a.everywhere.lower, b.everywhere.lower) || !atMost(a.everywhere.upper, b.everywhere.upper))
        return false;
    for (const auto& [place, bounds] : a.located) {
        NormalisationInfo::Bounds there = b.everywhere;
        if (auto it = b.located.find(place); it != b.located.end())
            for (size_t k = 0; k < there.lower.size(); ++k) {
                there.lower[k] = std::max(there.lower[k], it->second.lower[k]);
                there.upper[k] = std::max(there.upper[k], it->second.upper[k]);
            }
        if (!atMost(bounds.lower, there.lower) || !atMost(bounds.upper, there.upper))
            return false;
    }
    return std::includes(b.constraints.begin(), b.constraints.end(), a.constraints.begin(), a.constraints.end(),
                         ZoneConstraintLess());
}

std::string replaced(std::string text, int form)
{
    for (const SafeBound& b : safeBounds) {
        const std::string what = b.raising;
        const std::string by = form == 0 ? b.safe : b.plain;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + by.size()))
            text.replace(at, what.size(), by);
    }
    return text;
}

}  // namespace

// On random networks whose guards may raise too, under E<> and A[] and every
// option group: a property with operands that cannot raise answers and
// explores as the same property without them; one that may raise answers
// (verdict or error) as with the bounds before, and explores no more.
TEST_F(RaisingBoundCost, RandomNetworksExploreNoMoreThanWithBothSidedBounds)
{
    std::mt19937 rng(53);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    int checks = 0;
    int errors = 0;
    int narrower = 0;
    int more = 0;
    int64_t explored = 0;
    int64_t exploredBefore = 0;
    for (int m = 0; m < 60; ++m) {
        // Half the networks those of the oracle tests, half loops.
        Net net = m % 2 == 0 ? randomNet(rng, m % 3) : loopNet(rng);
        addRaisingGuards(rng, net);
        const std::string xml = toXml(net, safeDeclarations);
        load(xml);
        auto leaf = [&] { return pick(10) < 4 ? raisingAtom(rng, net) : atom(rng, net); };
        for (int k = 0; k < 3; ++k) {
            F phi = randomFormula(rng, net, 2, leaf);
            if (net.clocks == 2 && pick(2) == 0) {
                // A comparison of y before the rest: the order goes on
                // where it holds.
                auto y = std::make_shared<Formula>();
                y->kind = Formula::ClockOp;
                y->a = 1 + pick(5);
                y->c = 1;
                phi = join(Formula::And, y, phi);
            }
            widenConstants(phi, rng);
            const std::string raising = text(phi);
            for (size_t g = 0; g < optionGroups().size(); ++g) {
                // A random order is drawn anew by each search: the counts
                // of two searches compare only in a fixed order.
                CheckerOptions options = optionsOf(optionGroups()[g]);
                if (options.order == SearchOrder::RandomDepthFirst)
                    options.order = SearchOrder::DepthFirst;
                for (const char* quantifier : {"E<> ", "A[] "}) {
                    const std::string query = quantifier + raising;
                    SCOPED_TRACE(query + " group " + std::to_string(g) + "\n" + xml);
                    // The bounds, each at most those before.
                    NormalisationInfo ordered;
                    NormalisationInfo everywhere;
                    {
                        makeChecker(options);
                        const PropertyEntry entry = property(query);
                        TCTLHandle searched = entry.formula;
                        if (entry.type == PROPERTY_AG)
                            searched = searched->negate();
                        collectPropertyBounds(*searched, *checker->getSystem(), ordered);
                        raisingBoundsEverywhere = true;
                        collectPropertyBounds(*searched, *checker->getSystem(), everywhere);
                    }
                    const Outcome before = outcome(options, query);
                    raisingBoundsEverywhere = false;
                    EXPECT_TRUE(dominated(ordered, everywhere)) << ordered << "against\n" << everywhere;
                    narrower += ordered == everywhere ? 0 : 1;

                    const Outcome now = outcome(options, query);
                    EXPECT_EQ(now.result, before.result);
                    EXPECT_EQ(now.error, before.error);
                    if (now.error.empty()) {
                        explored += now.explored;
                        exploredBefore += before.explored;
                        more += now.explored > before.explored ? 1 : 0;
                    }
                    errors += now.error.empty() ? 0 : 1;

                    const Outcome safe = outcome(options, quantifier + replaced(raising, 0));
                    const Outcome plain = outcome(options, quantifier + replaced(raising, 1));
                    EXPECT_EQ(safe.error, "");
                    EXPECT_EQ(safe.error, plain.error);
                    EXPECT_EQ(safe.result, plain.result);
                    EXPECT_EQ(safe.explored, plain.explored) << replaced(raising, 0);
                    checks += 2;
                }
            }
        }
    }
    // Errors come, and the bounds of the order are often narrower.
    EXPECT_GT(errors, 200);
    EXPECT_GT(narrower, 200);
    // A zone graph under a coarser extrapolation may keep a state a finer
    // one covers by an earlier, larger zone: a count may grow by a state or
    // two, but not the sum.
    EXPECT_LE(explored, exploredBefore);
    EXPECT_LE(more, checks / 200);
}
