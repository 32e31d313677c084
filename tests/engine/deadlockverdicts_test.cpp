// Verdicts of properties that mention deadlock, on small models whose
// deadlocked valuations are known by hand.
#include <gtest/gtest.h>

#include <list>
#include <string>
#include <vector>

#include "checker_fixture.h"
#include "engine/stages/deadlock.h"
#include "model/region.h"

namespace {

// Builds one transition as model XML, leaving out the guard or assignment label when its text is
// empty; the guard is pasted in unchanged, so callers write comparisons escaped (x &gt;= 1).
std::string edge(const std::string& from, const std::string& to, const std::string& guard,
                 const std::string& assignment = "")
{
    // Source and target refer to location ids such as "a", not to location names such as "A".
    std::string e = "<transition><source ref=\"" + from + "\"/><target ref=\"" + to + "\"/>";
    if (!guard.empty())
        e += "<label kind=\"guard\">" + guard + "</label>";
    if (!assignment.empty())
        e += "<label kind=\"assignment\">" + assignment + "</label>";
    return e + "</transition>";
}

// One location A (with the invariant, if any) and a self-loop.
std::string selfLoop(const std::string& invariant, const std::string& guard)
{
    // With no invariant, A puts no upper bound on x, so time may pass in A without end.
    const std::string inv = invariant.empty() ? "" : "<label kind=\"invariant\">" + invariant + "</label>";
    // The self-loop resets x, so the loop's guard alone decides where the single location is
    // deadlocked: with guard x <= 3 and no invariant, every valuation with x > 3 has no edge now
    // or after any delay.
    return xmlModel("clock x;",
                    {"<template><name>P</name><location id=\"a\"><name>A</name>" + inv +
                     "</location><init ref=\"a\"/>" + edge("a", "a", guard, "x = 0") + "</template>"},
                    "system P;");
}

// A (x <= 50) -> C (committed) -[x == i]-> B for i = 0 .. count - 1; B has
// no edges.  C is entered at any x up to 50: its deadlocked part is every
// value but the count integers, an interval per gap on one clock.
std::string committedFan(int count)
{
    // The edge from A to C has no guard and no reset, so C is entered at any x from 0 to 50, and
    // being committed C lets no time pass there.
    std::string t = "<template><name>P</name><location id=\"a\"><name>A</name>"
                    "<label kind=\"invariant\">x &lt;= 50</label></location>"
                    "<location id=\"c\"><name>C</name><committed/></location>"
                    "<location id=\"b\"><name>B</name></location><init ref=\"a\"/>" +
                    edge("a", "c", "");
    // With count 40 the guards are x == 0 .. x == 39, so C's deadlocked part is the 39 open gaps
    // between them plus (39, 50], 40 intervals in all.
    for (int i = 0; i < count; ++i)
        t += edge("c", "b", "x == " + std::to_string(i));
    return xmlModel("clock x;", {t + "</template>"}, "system P;");
}

// One property as the query language writes it and the verdict it must get.
struct Case
{
    const char* property;
    JobResult result;
};

class DeadlockVerdicts : public CheckerTest
{
protected:
    // Each property gets its own load of the model and its own checker; traces are asked for but
    // only the verdict is compared.
    void check(const std::string& xml, const std::vector<Case>& cases)
    {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.property);
            load(xml);
            CheckerOptions options;
            options.trace = TraceOption::Some;
            makeChecker(options);
            auto job = verify(c.property);
            // EXPECT rather than ASSERT, so the other properties of the list still run after a
            // wrong verdict.
            EXPECT_EQ(job->result, c.result);
        }
    }
};

}  // namespace

// With the loop always enabled before the invariant runs out, no state is deadlocked, so both the
// safety and the liveness forms agree on that.
TEST_F(DeadlockVerdicts, LoopThatNeverDeadlocksUnderEveryPropertyForm)
{
    // Time can always reach x >= 1 before the invariant x <= 2 ends it.
    check(selfLoop("x &lt;= 2", "x &gt;= 1"), {
                                                  {"A[] not deadlock", JOB_SATISFIED},
                                                  {"E<> deadlock", JOB_NOT_SATISFIED},
                                                  {"E[] not deadlock", JOB_SATISFIED},
                                                  {"A<> deadlock", JOB_NOT_SATISFIED},
                                                  {"P.A --> deadlock", JOB_NOT_SATISFIED},
                                              });
}

// The "not deadlock && x > 3" case without parentheses reads as not (deadlock && x > 3), which
// holds at x <= 3; and x == 3 still enables the loop, so that corner is not deadlocked.
TEST_F(DeadlockVerdicts, ConjunctOrderAndNegationDoNotChangeTheVerdict)
{
    // Deadlocked exactly where x > 3.
    check(selfLoop("", "x &lt;= 3"), {
                                         {"E<> deadlock && x < 3", JOB_NOT_SATISFIED},
                                         {"E<> x < 3 && deadlock", JOB_NOT_SATISFIED},
                                         {"E<> deadlock && x > 3", JOB_SATISFIED},
                                         {"E<> x > 3 && deadlock", JOB_SATISFIED},
                                         // "not" binds looser than "&&".
                                         {"E<> (not deadlock) && x > 3", JOB_NOT_SATISFIED},
                                         {"E<> x > 3 && (not deadlock)", JOB_NOT_SATISFIED},
                                         {"E<> (not deadlock) && x <= 3", JOB_SATISFIED},
                                         {"E<> not deadlock && x > 3", JOB_SATISFIED},
                                         {"E<> x == 3 && deadlock", JOB_NOT_SATISFIED},
                                         {"E<> deadlock", JOB_SATISFIED},
                                         {"E<> not deadlock", JOB_SATISFIED},
                                         {"A[] deadlock", JOB_NOT_SATISFIED},
                                         {"A[] not deadlock", JOB_NOT_SATISFIED},
                                         {"A[] x <= 3 || deadlock", JOB_SATISFIED},
                                         {"A[] deadlock || x <= 3", JOB_SATISFIED},
                                         {"A[] (not deadlock) || x > 3", JOB_SATISFIED},
                                         {"A[] x > 3 || (not deadlock)", JOB_SATISFIED},
                                         {"E[] not deadlock", JOB_SATISFIED},
                                         {"E[] deadlock", JOB_NOT_SATISFIED},
                                         {"A<> deadlock", JOB_NOT_SATISFIED},
                                         {"P.A --> deadlock", JOB_NOT_SATISFIED},
                                         {"deadlock --> x > 3", JOB_SATISFIED},
                                     });
}

// E[] with x <= 2 holds by taking the loop at x == 2 for ever, while x < 2 fails because every run
// must pass x == 2, which is neither below 2 nor deadlocked.
TEST_F(DeadlockVerdicts, TimeEntersADeadlockDisjunctOnlyAcrossItsBoundary)
{
    // Deadlocked exactly where x > 2; from x == 0 time passes through x == 1.
    check(selfLoop("", "x == 2"), {
                                      {"E[] x <= 0 || deadlock", JOB_NOT_SATISFIED},
                                      {"E[] deadlock || x <= 0", JOB_NOT_SATISFIED},
                                      {"E[] x <= 2 || deadlock", JOB_SATISFIED},
                                      {"E[] x < 2 || deadlock", JOB_NOT_SATISFIED},
                                      {"A<> x > 0 && (not deadlock)", JOB_SATISFIED},
                                      {"x == 1 --> deadlock", JOB_NOT_SATISFIED},
                                  });
}

// A<> P.B fails because a run can enter C at some x above 39, where no guard holds and C is
// deadlocked; that same run refutes P.C --> P.B.
TEST_F(DeadlockVerdicts, ManyEqualityGuardsFromACommittedLocation)
{
    check(committedFan(40), {
                                {"E<> deadlock", JOB_SATISFIED},
                                {"E<> P.C && deadlock", JOB_SATISFIED},
                                {"E<> P.C && x == 39 && deadlock", JOB_NOT_SATISFIED},
                                {"E<> P.C && x > 39 && deadlock", JOB_SATISFIED},
                                {"A[] not deadlock", JOB_NOT_SATISFIED},
                                {"A[] P.C imply x >= 0", JOB_SATISFIED},
                                {"A<> P.C", JOB_SATISFIED},
                                {"A<> P.B", JOB_NOT_SATISFIED},
                                {"P.C --> P.B", JOB_NOT_SATISFIED},
                                {"E<> P.B && x == 39", JOB_SATISFIED},
                            });
}

// Every disjunct x <= i follows from x <= 1, so phi as a whole means x <= 12; A<> holds already in
// the initial state, where x == 0.
TEST_F(DeadlockVerdicts, ManyDisjunctsOfTheRestrictedDelay)
{
    // The first disjunct starts the text so that each later one is joined with " || ", giving 12
    // disjuncts.
    std::string phi = "x <= 1";
    for (int i = 2; i <= 12; ++i)
        phi += " || x <= " + std::to_string(i);
    // The loop can be taken at x == 1 for ever; and never beyond x == 12.
    check(selfLoop("", "x &gt;= 1"), {
                                         {("E[] " + phi).c_str(), JOB_SATISFIED},
                                         {("A<> " + phi).c_str(), JOB_SATISFIED},
                                     });
}

// A -[x >= 1, y = 0]-> B -[y >= 1, z = 0]-> C -[z >= 30, x = 0]-> C, and the
// disjuncts (not deadlock) && y <= i && z < i + 1 for i = 1 .. 20, which
// time crosses one after the other: no run stays inside them, for the loop
// waits for z >= 30.
TEST_F(DeadlockVerdicts, ManyDeadlockDisjunctsCrossedInTurn)
{
    // Clocks x, y and z all start at 0; y is reset on the way to B and z on the way to C, so z
    // grows to 30 in C before the loop can fire.
    const std::string xml =
        xmlModel("clock x, y, z;",
                 {"<template><name>P</name><location id=\"a\"><name>A</name></location>"
                  "<location id=\"b\"><name>B</name></location><location id=\"c\"><name>C</name></location>"
                  "<init ref=\"a\"/>" +
                  edge("a", "b", "x &gt;= 1", "y = 0") + edge("b", "c", "y &gt;= 1", "z = 0") +
                  edge("c", "c", "z &gt;= 30", "x = 0") + "</template>"},
                 "system P;");
    std::string phi;
    // For i == 1 the disjunct reads ((not deadlock) && y <= 1 && z < 2); only the first has no
    // leading " || ".
    for (int i = 1; i <= 20; ++i)
        phi += (i > 1 ? " || " : "") + std::string("((not deadlock) && y <= ") + std::to_string(i) + " && z < " +
               std::to_string(i + 1) + ")";
    const std::string always = "E[] " + phi;
    // The disjunct P.C is added at the end, so a run that reaches C and loops there for ever stays
    // inside the property.
    const std::string orInC = "E[] " + phi + " || P.C";
    // The parentheses make the negation cover the whole disjunction rather than its first
    // disjunct.
    const std::string eventually = "A<> !(" + phi + ")";
    check(xml, {
                   {always.c_str(), JOB_NOT_SATISFIED},
                   {orInC.c_str(), JOB_SATISFIED},
                   {eventually.c_str(), JOB_SATISFIED},
               });
}

TEST_F(DeadlockVerdicts, StateThatReachesItsGuardByWaitingIsNotDeadlocked)
{
    load(xmlModel("clock x;",
                  {"<template><name>P</name><location id=\"a\"><name>A</name></location>"
                   "<location id=\"b\"><name>B</name></location><init ref=\"a\"/>" +
                   edge("a", "b", "x &gt;= 5") + "</template>"},
                  "system P;"));
    // Default options; only the initial state and the system are needed, no search is run.
    makeChecker(CheckerOptions());
    // The initial state holds x == 0 only, undelayed, as getTransitions sees it.
    GlobalState* initial = checker->getInitialState();
    // The predicate is asked directly, outside any search, about the state the checker starts
    // from.
    CDDDeadlockExpr deadlock(checker->getSystem());
    // From x == 0 waiting reaches the guard x >= 5, so the state is not deadlocked even though no
    // edge is enabled at once.
    EXPECT_FALSE(deadlock.evaluate(initial));
    std::list<GlobalState*> parts{initial};
    // The filter keeps only deadlocked parts of each listed state, so a state with none leaves the
    // list empty.
    deadlock.filter(parts);
    EXPECT_TRUE(parts.empty());
    // Releases any state the filter kept, so that a failed expectation above does not also leak
    // it.
    for (GlobalState* s : parts)
        s->release();
}
