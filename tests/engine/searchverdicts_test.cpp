// Verdicts on small models that must not depend on how the search runs:
// every order, representation, reduction and list the client can choose.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "checker_fixture.h"
#include "engine/stages/reduction.h"
#include "families/counters.h"
#include "families/fischer.h"
#include "model/tctl.h"

namespace {

std::string location(const char* id, const char* name, const char* extra = "")
{
    return std::string("<location id=\"") + id + "\"><name>" + name + "</name>" + extra + "</location>";
}

std::string edge(const char* from, const char* to, const std::string& labels = "")
{
    return std::string("<transition><source ref=\"") + from + "\"/><target ref=\"" + to + "\"/>" + labels +
           "</transition>";
}

std::string label(const char* kind, const std::string& text)
{
    return std::string("<label kind=\"") + kind + "\">" + text + "</label>";
}

std::string automaton(const char* name, const std::vector<std::string>& locations, const char* init,
                      const std::vector<std::string>& edges)
{
    std::string t = std::string("<template><name>") + name + "</name>";
    for (const std::string& l : locations)
        t += l;
    t += std::string("<init ref=\"") + init + "\"/>";
    for (const std::string& e : edges)
        t += e;
    return t + "</template>";
}

// A two-location automaton a -labels-> b.
std::string step(const char* name, const std::string& labels, const char* extraA = "")
{
    return automaton(name, {location("a", "A", extraA), location("b", "B")}, "a", {edge("a", "b", labels)});
}

struct Property
{
    const char* text;
    bool holds;
};

struct Model
{
    const char* name;
    std::string xml;
    std::vector<Property> properties;
};

// x - y <= n, reached once n has been counted up to the difference the
// delay in A fixed; n over a small range or over the whole int range.
std::string differenceModel(bool twoGuards, bool wide = false)
{
    const std::string n = wide ? "int n;" : "int[-2,6] n;";
    const std::string declarations = twoGuards ? "clock x, y, z; " + n : "clock x, y; " + n;
    std::vector<std::string> edges = {
        edge("a", "a", label("guard", "n &lt; 5") + label("assignment", "n = n + 1")),
        edge("a", "b", label("guard", "x &gt;= 3") + label("assignment", "y = 0")),
        edge("b", "c", label("guard", "x - y &lt;= n")),
    };
    std::vector<std::string> locations = {location("a", "A", "<label kind=\"invariant\">x &lt;= 3</label>"),
                                          location("b", "B"), location("c", "C")};
    if (twoGuards) {
        edges.push_back(edge("c", "d", label("guard", "z - y &lt; n")));
        locations.push_back(location("d", "D"));
    }
    return xmlModel(declarations, {automaton("P", locations, "a", edges)}, "system P;");
}

std::vector<Model> models()
{
    const std::string send = label("synchronisation", "c!");
    const std::string receive = label("synchronisation", "c?");
    std::vector<Model> all;
    all.push_back(
        {"committed sender",
         xmlModel("chan c;", {step("P", send, "<committed/>"), step("Q", receive), step("R", "")}, "system P, Q, R;"),
         {{"E<> R.B and P.A", false}, {"E<> R.B and Q.B", true}}});
    all.push_back(
        {"committed receiver",
         xmlModel("chan c;", {step("P", send), step("Q", receive, "<committed/>"), step("R", "")}, "system P, Q, R;"),
         {{"E<> R.B and Q.A", false}, {"E<> R.B and P.B", true}}});
    all.push_back({"urgent channel",
                   xmlModel("urgent chan c; clock x;",
                            {automaton("P", {location("a", "A"), location("b", "B"), location("c", "C")}, "a",
                                       {edge("a", "b", send), edge("a", "c", label("guard", "x &gt;= 1"))}),
                             step("Q", receive)},
                            "system P, Q;"),
                   {{"E<> P.C", false}, {"E<> P.B", true}, {"A[] P.B imply Q.B", true}}});
    all.push_back(
        {"broadcast",
         xmlModel("broadcast chan c;", {step("P", send), step("Q", receive), step("R", receive)}, "system P, Q, R;"),
         {{"E<> P.B and Q.A", false}, {"E<> P.B and Q.B and R.B", true}}});
    all.push_back({"broadcast without receivers",
                   xmlModel("broadcast chan c; int k;",
                            {step("P", send), step("Q", label("guard", "k == 1") + receive)}, "system P, Q;"),
                   {{"E<> P.B and Q.A", true}, {"E<> Q.B", false}}});
    all.push_back({"binary channel needs a receiver",
                   xmlModel("chan c;", {step("P", send), step("Q", label("guard", "false") + receive)}, "system P, Q;"),
                   {{"E<> P.B", false}}});
    all.push_back(
        {"invariant bounds a guard",
         xmlModel("clock x;", {step("P", label("guard", "x &gt;= 6"), "<label kind=\"invariant\">x &lt;= 5</label>")},
                  "system P;"),
         {{"E<> P.B", false}, {"A[] x <= 5 or P.B", true}}});
    all.push_back({"difference guard",
                   differenceModel(false),
                   {{"E<> P.C", true}, {"E<> P.C and n < 3", false}, {"A[] P.B imply x - y == 3", true}}});
    all.push_back({"two difference guards",
                   differenceModel(true),
                   {{"E<> P.D", true}, {"E<> P.D and n <= 5 and x - y < 3", false}}});
    // Two processes take turns on a shared token; the clocks make the
    // handover take at least one time unit.
    all.push_back({"token ring",
                   xmlModel("clock x, y; int t;",
                            {automaton("P", {location("i", "Idle"), location("w", "Work")}, "i",
                                       {edge("i", "w", label("guard", "t == 0") + label("assignment", "x = 0")),
                                        edge("w", "i", label("guard", "x &gt;= 1") + label("assignment", "t = 1"))}),
                             automaton("Q", {location("i", "Idle"), location("w", "Work")}, "i",
                                       {edge("i", "w", label("guard", "t == 1") + label("assignment", "y = 0")),
                                        edge("w", "i", label("guard", "y &gt;= 1") + label("assignment", "t = 0"))})},
                            "system P, Q;"),
                   {{"E<> P.Work and Q.Work", false}, {"A[] not (P.Work and Q.Work)", true}, {"E<> Q.Work", true}}});
    all.push_back(
        {"committed chain",
         xmlModel("int k; clock x;",
                  {automaton("P", {location("a", "A"), location("b", "B", "<committed/>"), location("c", "C")}, "a",
                             {edge("a", "b", label("guard", "x &gt;= 2") + label("assignment", "k = 1")),
                              edge("b", "c", label("assignment", "k = 2"))}),
                   step("Q", label("guard", "k == 1"))},
                  "system P, Q;"),
         {{"E<> Q.B", false}, {"E<> P.C and k == 2", true}}});
    all.push_back(
        {"bounded counter",
         xmlModel("int[0,7] n; clock x;",
                  {automaton("P", {location("a", "A", "<label kind=\"invariant\">x &lt;= 1</label>")}, "a",
                             {edge("a", "a",
                                   label("guard", "x == 1 and n &lt; 7") + label("assignment", "n = n + 1, x = 0"))})},
                  "system P;"),
         {{"A[] n <= 7", true}, {"E<> n == 7", true}, {"E<> n == 7 and x > 1", false}}});
    all.push_back({"timed counters",
                   families::countersModel(2, 3, true),
                   {{"E<> c0 == 2 and c1 == 2", true}, {"A[] c0 <= 2 and x0 <= 2", true}, {"E<> x1 > 2", false}}});
    return all;
}

class SearchVerdicts : public CheckerTest
{
protected:
    // The checker sets the process-wide reduction; later tests expect none.
    void TearDown() override
    {
        CheckerTest::TearDown();
        reductionOption = Reduction::None;
    }
};

// The answer an exact search gives, as the representation reports it: bit
// state hashing may miss states (an unfound goal is only maybe), the convex
// hull may add some (a found goal is only maybe).
JobResult expected(bool holds, bool reachability, int representation)
{
    const bool found = reachability ? holds : !holds;
    if (representation == Representation::BitState && !found)
        return JOB_MAYBE;
    if (representation == Representation::ConvexHull && found)
        return JOB_MAYBE;
    return holds ? JOB_SATISFIED : JOB_NOT_SATISFIED;
}

TEST_F(SearchVerdicts, AgreeUnderEveryOrderRepresentationReductionAndList)
{
    for (const Model& m : models()) {
        SCOPED_TRACE(m.name);
        load(m.xml);
        for (int sweep = 0; sweep <= 1; ++sweep)
            for (int representation = Representation::Dbm; representation <= Representation::ConvexHull;
                 ++representation)
                for (int order = SearchOrder::BreadthFirst; order <= SearchOrder::RandomDepthFirst; ++order)
                    for (int reduction = static_cast<int>(Reduction::None);
                         reduction <= static_cast<int>(Reduction::Aggressive); ++reduction) {
                        if (sweep == 1 && representation >= Representation::BitState)
                            continue;  // the sweep line keeps exact or hull sets only
                        // Every representation with every order and with
                        // every reduction; the reductions are varied under
                        // one order, which keeps the table fast.
                        if (order != SearchOrder::BreadthFirst &&
                            reduction != static_cast<int>(Reduction::Conservative))
                            continue;
                        CheckerOptions options;
                        options.representation = representation;
                        options.order = order;
                        options.reduction = reduction;
                        options.sweepLine = static_cast<uint8_t>(sweep);
                        options.trace = TraceOption::Some;
                        makeChecker(options);
                        for (const Property& p : m.properties) {
                            SCOPED_TRACE(std::string(p.text) + " representation " + std::to_string(representation) +
                                         " order " + std::to_string(order) + " reduction " + std::to_string(reduction) +
                                         " sweep " + std::to_string(sweep));
                            auto job = verify(p.text);
                            EXPECT_TRUE(job->errors.empty()) << job->errors.front();
                            const bool reachability = std::string(p.text).rfind("E<>", 0) == 0;
                            EXPECT_EQ(job->result, expected(p.holds, reachability, representation));
                            // A found goal comes with a trace that replays
                            // step by step (the trace store kept its entries).
                            if (reachability == p.holds && job->result != JOB_MAYBE) {
                                ASSERT_NE(job->first.get(), nullptr);
                                const std::vector<std::string> names = replay(job->first);
                                ASSERT_FALSE(names.empty());
                                EXPECT_NE(names.back(), "<none>");
                            }
                        }
                    }
    }
}

// A difference guard over a variable bound adds one constraint per value
// of the range: the whole int range must neither hang nor overflow.
TEST_F(SearchVerdicts, DifferenceGuardsOverTheWholeIntRange)
{
    for (bool two : {false, true}) {
        SCOPED_TRACE(two ? "two guards" : "one guard");
        load(differenceModel(two, true));
        makeChecker(CheckerOptions());
        EXPECT_EQ(verify(two ? "E<> P.D" : "E<> P.C")->result, JOB_SATISFIED);
        EXPECT_EQ(verify("E<> P.C and n < 3")->result, JOB_NOT_SATISFIED);
    }
}

}  // namespace

namespace {

// A (x <= 3) -[x >= 3, y = 0]-> B -[x - y <= n]-> C, and B -[y = 1]-> B: in B
// x - y is 3 at first and at least 2 after the loop.
std::string unwrittenBoundModel(const std::string& n, bool writeN)
{
    std::vector<std::string> edges = {
        edge("a", "b", label("guard", "x &gt;= 3") + label("assignment", "y = 0")),
        edge("b", "c", label("guard", "x - y &lt;= n")),
        edge("b", "b", label("assignment", "y = 1")),
    };
    if (writeN)
        edges.push_back(edge("c", "c", label("assignment", "n = 7")));
    return xmlModel("clock x, y; " + n,
                    {automaton("P",
                               {location("a", "A", "<label kind=\"invariant\">x &lt;= 3</label>"), location("b", "B"),
                                location("c", "C")},
                               "a", edges)},
                    "system P;");
}

}  // namespace

// A difference bound that nothing writes takes its initial value only: one
// constraint, however wide the declared range.  The clock assignment y = 1
// makes a found goal maybe (the extrapolation then over-approximates).
TEST_F(SearchVerdicts, DifferenceBoundThatNothingWritesTakesItsInitialValue)
{
    struct Case
    {
        const char* n;
        bool written;
        JobResult result;
    };
    const std::vector<Case> cases = {
        {"int n;", false, JOB_NOT_SATISFIED},          {"int[0,8000] n;", false, JOB_NOT_SATISFIED},
        {"int n = 1;", false, JOB_NOT_SATISFIED},      {"int n = 2;", false, JOB_MAYBE},
        {"int[0,20] n = 1;", true, JOB_NOT_SATISFIED}, {"int[0,20] n = 2;", true, JOB_MAYBE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.n) + (c.written ? " written" : ""));
        load(unwrittenBoundModel(c.n, c.written));
        makeChecker(CheckerOptions());
        EXPECT_EQ(verify("E<> P.C")->result, c.result);
    }
    // A property's bound too, once the checker has compiled it.
    load(unwrittenBoundModel("int n;", false));
    makeChecker(CheckerOptions());
    const PropertyEntry entry = property("E<> P.B && x - y > n + 5");
    TestJob job(checker.get(), entry);
    checker->check(&job);
    EXPECT_EQ(job.result, JOB_MAYBE);
    ASSERT_EQ(entry.formula->getKind(), TCTL_AND);
    auto* bound = dynamic_cast<ClockExpr*>(static_cast<AndExpr*>(entry.formula.get())->right.get());
    ASSERT_NE(bound, nullptr);
    EXPECT_EQ(bound->constraints.front().initialBound, std::optional<int32_t>(-5));
}

// The time clock of fastest traces is a trace's cost, not part of a state:
// bit-state hashing ends with it as with shortest traces, with the same
// answers.
TEST_F(SearchVerdicts, BitStateHashingWithFastestTracesEnds)
{
    struct Case
    {
        int processes;
        bool faulty;
        const char* property;
        JobResult result;
    };
    const std::vector<Case> cases = {
        {2, false, "A[] not (P1.cs and P2.cs)", JOB_MAYBE},
        {3, false, "A[] id <= 3", JOB_MAYBE},
        {3, false, "E<> P3.cs", JOB_SATISFIED},
        {2, true, "A[] not (P1.cs and P2.cs)", JOB_NOT_SATISFIED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.property);
        load(families::fischerModel(c.processes, c.faulty));
        for (int trace : {2, 3}) {
            CheckerOptions options;
            options.representation = Representation::BitState;
            options.trace = trace;
            makeChecker(options);
            auto job = verify(c.property);
            EXPECT_EQ(job->result, c.result) << "trace " << trace;
            if (c.result != JOB_MAYBE) {
                ASSERT_NE(job->first.get(), nullptr);
                EXPECT_NE(replay(job->first).back(), "<none>");
            }
        }
    }
}
