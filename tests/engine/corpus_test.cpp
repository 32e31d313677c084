// The regression corpus: generated models of the benchmark families, each
// with properties whose verdicts are known from the protocols themselves,
// checked under every search order, representation, reduction and trace
// option.  Every trace is replayed here, edge by edge, on states computed
// from the compiled system directly, not by the trace simulation.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "checker_fixture.h"
#include "families/families.h"
#include "model/expression.h"
#include "model/region.h"
#include "model/transition.h"
#include "zones/dbm.h"

namespace {

using Goal = std::function<bool(const GlobalState*)>;

struct Property
{
    std::string text;
    JobResult verdict;
    // What the last state of a trace satisfies (the goal, or the violation
    // of the invariant); null where no trace can exist.
    Goal goal;
};

struct Model
{
    std::string name;
    std::string xml;
    std::vector<Property> properties;
};

bool in(const GlobalState* s, int process, const char* location)
{
    return s->getLocation(process)->name == location;
}

int countIn(const GlobalState* s, int first, int n, const char* location)
{
    int count = 0;
    for (int p = first; p < first + n; ++p)
        count += in(s, p, location) ? 1 : 0;
    return count;
}

// "not ((A1 and B2) or (A1 and B3) or ...)" over every pair of n processes
// named prefix1..prefixn; pair(i, j) gives the text of one pair.
std::string noPair(int n, const std::function<std::string(int, int)>& pair)
{
    std::string text;
    for (int i = 1; i <= n; ++i)
        for (int j = i + 1; j <= n; ++j)
            text += (text.empty() ? "(" : " or (") + pair(i, j) + ")";
    return "not (" + text + ")";
}

Model fischer(int n, bool faulty)
{
    const std::string mutex = "A[] " + noPair(n, [](int i, int j) {
                                  return "P" + std::to_string(i) + ".cs and P" + std::to_string(j) + ".cs";
                              });
    Model m{"fischer " + std::to_string(n) + (faulty ? " faulty" : ""),
            families::fischerModel(n, faulty),
            {
                {mutex, faulty ? JOB_NOT_SATISFIED : JOB_SATISFIED,
                 faulty ? Goal([n](const GlobalState* s) { return countIn(s, 0, n, "cs") >= 2; }) : nullptr},
                {"E<> P" + std::to_string(n) + ".cs", JOB_SATISFIED,
                 [n](const GlobalState* s) { return in(s, n - 1, "cs"); }},
            }};
    // The faulty protocol has many more states; its deadlock freedom costs
    // close to a minute for five processes and is checked up to four.
    if (!faulty || n <= 4)
        m.properties.push_back({"A[] not deadlock", JOB_SATISFIED, nullptr});
    return m;
}

Model csma(int n)
{
    // Two stations transmit together only until the collision is detected,
    // within twice the propagation delay.
    const std::string mutex = "A[] " + noPair(n, [](int i, int j) {
                                  const std::string a = "S" + std::to_string(i), b = "S" + std::to_string(j);
                                  return a + ".Transm and " + b + ".Transm and " + a + ".x >= 52 and " + b + ".x >= 52";
                              });
    return {"csma " + std::to_string(n),
            families::csmaModel(n),
            {
                {"E<> Bus.Collision", JOB_SATISFIED, [](const GlobalState* s) { return in(s, 0, "Collision"); }},
                {mutex, JOB_SATISFIED, nullptr},
                {"A[] not deadlock", JOB_SATISFIED, nullptr},
            }};
}

Model trainGate(int n)
{
    std::string safe;
    for (int i = 1; i <= n; ++i)
        safe += (i > 1 ? " and (T" : "(T") + std::to_string(i) + ".In imply Gate.Down)";
    return {"traingate " + std::to_string(n),
            families::trainGateModel(n),
            {
                {"A[] " + safe, JOB_SATISFIED, nullptr},
                // Nothing keeps two trains out of the crossing together.
                {"A[] not (T1.In and T2.In)", JOB_NOT_SATISFIED,
                 [](const GlobalState* s) { return in(s, 2, "In") && in(s, 3, "In"); }},
                {"A[] not deadlock", JOB_SATISFIED, nullptr},
            }};
}

// Emptiness decided here, on a closed copy of the matrix.
bool zoneNonEmpty(const GlobalState* s)
{
    const uint32_t dim = static_cast<uint32_t>(s->zone->dim);
    std::vector<RawBound> dbm(s->zone->raw(), s->zone->raw() + dim * dim);
    for (uint32_t k = 0; k < dim; ++k)
        if (!zone_closeThrough(dbm.data(), dim, k))
            return false;
    for (uint32_t i = 0; i < dim; ++i)
        if (dbm[i * dim + i] < ZONE_ZERO_BOUND)
            return false;
    return true;
}

// Lets time pass where the locations allow it and keeps what the
// invariants admit; false when nothing is left.
bool settle(System* system, GlobalState* s)
{
    if (!system->checkInvariants(s) || !zoneNonEmpty(s))
        return false;
    if (system->countCommitted(s) == 0 && !system->hasUrgentLocation(s))
        s->delay();
    return system->checkInvariants(s) && zoneNonEmpty(s);
}

// Replays the trace from the initial state through the compiled system;
// answers what is wrong with it, or an empty text.
std::string checkTrace(ModelChecker& checker, const ObjectHandle<Trace>& trace, const Goal& goal)
{
    System* system = checker.getSystem().get();
    GlobalState* s = checker.getInitialState();
    std::string fault;
    if (!settle(system, s))
        fault = "empty initial zone";
    int step = 0;
    trace->reset();
    while (fault.empty() && !trace->atEnd()) {
        ++step;
        const Transition* const* edges = trace->current();
        if (edges == nullptr || edges[0] == nullptr) {
            fault = "step without edges";
            break;
        }
        bool committedLeft = false;
        for (const Transition* const* e = edges; *e != nullptr; ++e) {
            if (s->getLocation((*e)->processIndex) != (*e)->source)
                fault = "an edge leaves another location";
            committedLeft = committedLeft || (*e)->source->isCommitted();
        }
        if (fault.empty() && system->countCommitted(s) > 0 && !committedLeft)
            fault = "a committed location is not left";
        GlobalState* next = s->clone();
        for (const Transition* const* e = edges; fault.empty() && *e != nullptr; ++e)
            if (!(*e)->isEnabled(next) || !(*e)->applyGuard(next))
                fault = "a guard does not hold";
        if (fault.empty()) {
            for (const Transition* const* e = edges; *e != nullptr; ++e)
                next->setLocation((*e)->processIndex, (*e)->target);
            if (system->getBeforeUpdate())
                system->getBeforeUpdate()->evaluate(next);
            for (const Transition* const* e = edges; *e != nullptr; ++e)
                (*e)->applyUpdate(next);
            if (system->getAfterUpdate())
                system->getAfterUpdate()->evaluate(next);
            if (!settle(system, next))
                fault = "empty zone";
        }
        s->release();
        s = next;
        trace->next();
    }
    if (fault.empty() && goal && !goal(s))
        fault = "the last state does not satisfy the property";
    if (fault.empty() && !goal)
        fault = "a trace where none can exist";
    s->release();
    return fault.empty() ? fault : fault + " at step " + std::to_string(step);
}

struct Combination
{
    int order;
    int representation;
    int reduction;
    int trace;
    int normalisation = 0;
};

std::vector<Combination> everyCombination()
{
    std::vector<Combination> all;
    for (int order = SearchOrder::BreadthFirst; order <= SearchOrder::RandomDepthFirst; ++order)
        for (int representation = Representation::Dbm; representation <= Representation::ConvexHull; ++representation)
            for (int reduction = static_cast<int>(Reduction::None);
                 reduction <= static_cast<int>(Reduction::Aggressive); ++reduction)
                for (int trace = TraceOption::None; trace <= TraceOption::Shortest; ++trace)
                    all.push_back({order, representation, reduction, trace});
    return all;
}

// Each explicit extrapolation, with a trace, breadth-first and depth-first.
std::vector<Combination> everyExtrapolation()
{
    std::vector<Combination> all;
    for (int normalisation = NormalisationOption::Difference; normalisation <= NormalisationOption::Last;
         ++normalisation)
        for (int order = SearchOrder::BreadthFirst; order <= SearchOrder::DepthFirst; ++order)
            all.push_back({order, Representation::MinimalConstraint, static_cast<int>(Reduction::None),
                           TraceOption::Some, normalisation});
    return all;
}

std::vector<Combination> someCombinations()
{
    std::vector<Combination> some;
    int turn = 0;
    for (int order = SearchOrder::BreadthFirst; order <= SearchOrder::RandomDepthFirst; ++order)
        for (int representation = Representation::Dbm; representation <= Representation::ConvexHull;
             ++representation, ++turn)
            some.push_back({order, representation, turn % 3, order == SearchOrder::BreadthFirst ? turn % 3 : turn % 2});
    return some;
}

class CorpusTest : public CheckerTest
{
protected:
    void run(const Model& m, const std::vector<Combination>& combinations)
    {
        load(m.xml);
        for (const Combination& c : combinations) {
            CheckerOptions options;
            options.order = c.order;
            options.representation = c.representation;
            options.reduction = c.reduction;
            options.trace = c.trace;
            options.normalisation = c.normalisation;
            // Small bit-state tables: these models have a few thousand states.
            options.passedListSize = 1 << 20;
            makeChecker(options);
            for (const Property& p : m.properties) {
                // Lower and upper bounds apart do not keep deadlocks exact:
                // refused for such properties.
                if (c.normalisation == NormalisationOption::LowerUpper && p.text.find("deadlock") != std::string::npos)
                    continue;
                SCOPED_TRACE(m.name + ": " + p.text + " order " + std::to_string(c.order) + " representation " +
                             std::to_string(c.representation) + " reduction " + std::to_string(c.reduction) +
                             " trace " + std::to_string(c.trace) + " normalisation " + std::to_string(c.normalisation));
                auto job = verify(p.text);
                // A witness or counterexample exists exactly where a goal is
                // given.
                const bool exists = p.goal != nullptr;
                const std::vector<JobResult> allowed = allowedResults(c.representation, p.verdict, exists);
                EXPECT_NE(std::find(allowed.begin(), allowed.end(), job->result), allowed.end())
                    << "result " << job->result;
                const bool traced = job->first.get() != nullptr;
                if (traced) {
                    EXPECT_EQ(checkTrace(*checker, job->first, p.goal), "");
                    EXPECT_EQ(job->second->length(), 0);
                }
                // A trace exactly when a counterexample or witness was found
                // exactly and one was asked for.
                const bool expectTrace = c.trace != TraceOption::None && job->result != JOB_MAYBE &&
                                         p.goal != nullptr && job->result == p.verdict;
                EXPECT_EQ(traced, expectTrace);
            }
        }
    }
};

}  // namespace

namespace {

// One model of the corpus with the combinations it runs under; each case is
// its own test so that the sharded sanitizer run spreads the corpus.
struct CorpusCase
{
    std::string family;  // "fischer", "faulty", "csma", "train" or "extrapolation"
    int n;
    int order;           // the search order of the combinations taken, -1 for all
    int representation;  // their representation, -1 for all
};

std::vector<Combination> taken(const std::vector<Combination>& all, const CorpusCase& c)
{
    std::vector<Combination> some;
    for (const Combination& k : all)
        if ((c.order < 0 || k.order == c.order) && (c.representation < 0 || k.representation == c.representation))
            some.push_back(k);
    return some;
}

bool small(const std::string& family, int n)
{
    return family == "csma" || family == "train" ? n <= 2 : n <= 3;
}

// The full cross product (108 combinations) on Fischer 2 and 3, CSMA/CD 2 and
// train-gate 2; the larger sizes, to keep the sanitizer run short, run every
// order with every representation, reductions and trace options taken in
// turn (shortest traces only breadth-first: a depth-first search for them
// keeps a state once per depth and takes minutes on these sizes).  The
// default extrapolation is the one of these; "extrapolation" cases run each
// explicit one on every family.
std::vector<CorpusCase> corpusCases()
{
    std::vector<CorpusCase> cases;
    auto add = [&cases](const std::string& family, int n) {
        for (int order = SearchOrder::BreadthFirst; order <= SearchOrder::RandomDepthFirst; ++order) {
            if (small(family, n)) {
                cases.push_back({family, n, order, -1});
                continue;
            }
            for (int representation = Representation::Dbm; representation <= Representation::ConvexHull;
                 ++representation)
                cases.push_back({family, n, order, representation});
        }
    };
    for (int n = 2; n <= 5; ++n) {
        add("fischer", n);
        add("faulty", n);
    }
    for (int n = 2; n <= 4; ++n) {
        add("csma", n);
        add("train", n);
    }
    for (int n = 2; n <= 4; ++n)
        cases.push_back({"extrapolation", n, -1, -1});
    return cases;
}

class CorpusFamilyTest : public CorpusTest, public ::testing::WithParamInterface<CorpusCase>
{};

}  // namespace

TEST_P(CorpusFamilyTest, VerdictsAndTracesUnderTheOptions)
{
    const CorpusCase& c = GetParam();
    const std::vector<Combination> combinations =
        taken(small(c.family, c.n) ? everyCombination() : someCombinations(), c);
    if (c.family == "fischer" || c.family == "faulty") {
        run(fischer(c.n, c.family == "faulty"), combinations);
    } else if (c.family == "csma") {
        run(csma(c.n), combinations);
    } else if (c.family == "train") {
        run(trainGate(c.n), combinations);
    } else {
        run(fischer(c.n, false), everyExtrapolation());
        run(fischer(c.n, true), everyExtrapolation());
        run(csma(c.n), everyExtrapolation());
        run(trainGate(c.n), everyExtrapolation());
    }
}

INSTANTIATE_TEST_SUITE_P(Corpus, CorpusFamilyTest, ::testing::ValuesIn(corpusCases()),
                         [](const ::testing::TestParamInfo<CorpusCase>& info) {
                             const CorpusCase& c = info.param;
                             std::string name = c.family + std::to_string(c.n);
                             if (c.order >= 0)
                                 name += "Order" + std::to_string(c.order);
                             if (c.representation >= 0)
                                 name += "Representation" + std::to_string(c.representation);
                             return name;
                         });

namespace {

// The steps given, each one edge.
class EdgeListTrace : public Trace
{
public:
    explicit EdgeListTrace(std::vector<const Transition*> steps) : steps(std::move(steps)) {}
    void reset() override { at = 0; }
    void next() override { ++at; }
    int length() override { return static_cast<int>(steps.size()); }
    const Transition* const* current() override
    {
        edges[0] = steps[at];
        return edges;
    }
    bool atEnd() override { return at >= steps.size(); }

private:
    std::vector<const Transition*> steps;
    size_t at = 0;
    const Transition* edges[2] = {nullptr, nullptr};
};

}  // namespace

// The trace check of the corpus finds what is not a run.
TEST_F(CorpusTest, TraceCheckRejectsWhatIsNoRun)
{
    load(families::fischerModel(2));
    makeChecker(CheckerOptions());
    System* system = checker->getSystem().get();
    // Edges of each process in the order of the template: A->req, req->wait,
    // wait->req, wait->cs, cs->A.
    auto edge = [&](int process, int index) {
        return system->getProcess(process)->getTransitions()[static_cast<size_t>(index)].get();
    };
    const Goal inReq = [](const GlobalState* s) { return in(s, 0, "req"); };
    struct Case
    {
        const char* name;
        std::vector<const Transition*> steps;
        Goal goal;
        std::string fault;
    };
    const std::vector<Case> cases = {
        {"a run", {edge(0, 0)}, inReq, ""},
        {"wrong source", {edge(0, 3)}, inReq, "an edge leaves another location at step 1"},
        {"goal missed", {edge(0, 0), edge(0, 1)}, inReq, "the last state does not satisfy the property at step 2"},
        {"data guard", {edge(0, 0), edge(0, 1), edge(1, 0)}, inReq, "a guard does not hold at step 3"},
        // P2 reset its clock before P1 and must leave req within 2: P1
        // cannot wait more than 2 in wait while P2 is still in req.
        {"clock guard", {edge(0, 0), edge(1, 0), edge(0, 1), edge(0, 3)}, inReq, "a guard does not hold at step 4"},
        {"no trace expected", {edge(0, 0)}, nullptr, "a trace where none can exist at step 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ObjectHandle<Trace> trace(new EdgeListTrace(c.steps));
        EXPECT_EQ(checkTrace(*checker, trace, c.goal), c.fault);
    }
}
