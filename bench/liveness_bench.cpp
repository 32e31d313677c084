// The liveness search on properties with many disjuncts (the restricted
// delay crosses between them) and on long paths whose states share their
// discrete part (the front stack's look-ups).
#include <benchmark/benchmark.h>

#include <string>

#include "whole_check.h"

namespace {

std::string model(const std::string& declarations, const std::string& invariant, const std::string& guard)
{
    return "<?xml version=\"1.0\"?>\n<nta><declaration>" + declarations +
           "</declaration><template><name>P</name><location id=\"a\"><name>A</name>" + invariant +
           "</location><init ref=\"a\"/><transition><source ref=\"a\"/><target ref=\"a\"/>"
           "<label kind=\"guard\">" +
           guard +
           "</label><label kind=\"assignment\">x = 0</label></transition></template>"
           "<system>system P;</system></nta>\n";
}

void check(benchmark::State& state, const std::string& xml, const std::string& property, int representation = 1)
{
    checkEachIteration(state, xml, property, JOB_SATISFIED, representation);
}

// E[] x <= 1 || ... || x <= n on a loop that may be taken from x == 1 on.
void BM_DisjunctsOfERestricted(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    std::string phi = "x <= 1";
    for (int i = 2; i <= n; ++i)
        phi += " || x <= " + std::to_string(i);
    check(state, model("clock x;", "", "x &gt;= 1"), "E[] " + phi);
    state.SetComplexityN(n);
}
BENCHMARK(BM_DisjunctsOfERestricted)->DenseRange(8, 16, 2)->Unit(benchmark::kMillisecond);

// A -[x >= 1, y = 0]-> B -[y >= 1, z = 0]-> C -[z >= 30, x = 0]-> C and
// E[] ((not deadlock) && y <= 1 && z < 2) || ... || ((not deadlock) && y <= k
// && z < k + 1) (not satisfied): time crosses the disjuncts one after the
// other, each piece of the delay inside the pieces time reaches directly.
void BM_DeadlockDisjunctsCrossedInTurn(benchmark::State& state)
{
    const int k = static_cast<int>(state.range(0));
    const std::string xml =
        "<?xml version=\"1.0\"?>\n<nta><declaration>clock x, y, z;</declaration><template><name>P</name>"
        "<location id=\"a\"><name>A</name></location><location id=\"b\"><name>B</name></location>"
        "<location id=\"c\"><name>C</name></location><init ref=\"a\"/>"
        "<transition><source ref=\"a\"/><target ref=\"b\"/><label kind=\"guard\">x &gt;= 1</label>"
        "<label kind=\"assignment\">y = 0</label></transition>"
        "<transition><source ref=\"b\"/><target ref=\"c\"/><label kind=\"guard\">y &gt;= 1</label>"
        "<label kind=\"assignment\">z = 0</label></transition>"
        "<transition><source ref=\"c\"/><target ref=\"c\"/><label kind=\"guard\">z &gt;= 30</label>"
        "<label kind=\"assignment\">x = 0</label></transition></template><system>system P;</system></nta>\n";
    std::string phi;
    for (int i = 1; i <= k; ++i)
        phi += (i > 1 ? " || " : "") + std::string("((not deadlock) && y <= ") + std::to_string(i) + " && z < " +
               std::to_string(i + 1) + ")";
    checkEachIteration(state, xml, "E[] " + phi, JOB_NOT_SATISFIED);
    state.SetComplexityN(k);
}
BENCHMARK(BM_DeadlockDisjunctsCrossedInTurn)->Arg(10)->Arg(14)->Arg(18)->Arg(20)->Unit(benchmark::kMillisecond);

// E[] P.A: the loop x == 1 under x <= 1 goes round while y <= n, each round
// a new zone of the one discrete part; the path ends in a time-lock.  The
// second argument is the passed list's representation: 1 keeps zones (the
// chain of the one discrete part is indexed, so a new zone meets only the
// few it might relate to), 2 keeps bits (one table of 16 MB, cleared once),
// which leaves the search's own cost.
void BM_LongPathSharingItsDiscretePart(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    check(state,
          model("clock x, y;", "<label kind=\"invariant\">x &lt;= 1</label>",
                "x == 1 &amp;&amp; y &lt;= " + std::to_string(n)),
          "E[] P.A", static_cast<int>(state.range(1)));
    state.SetComplexityN(n);
}
BENCHMARK(BM_LongPathSharingItsDiscretePart)
    ->ArgsProduct({{2500, 5000, 10000, 20000, 40000}, {1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
// Beyond 20,000 states the bit-state table's hashes may collide and cut the
// path (the verdict is then "maybe").
BENCHMARK(BM_LongPathSharingItsDiscretePart)
    ->ArgsProduct({{2500, 5000, 10000, 20000}, {2}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
