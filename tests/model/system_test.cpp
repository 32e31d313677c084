/*
 * Exercises System on a hand-built two-process model and on generated ones. The areas covered are
 * the initial state and its text, committed and urgent locations, invariants, urgent
 * synchronisations, marked locations, predecessor zones, update chains with the depth counter,
 * edge priorities, visitors and printing. The fixture wires clocks, integers, channels, locations
 * and edges into P and Q and calls analyseProcesses once both are set. The randomised tests build
 * systems with buildAndSetByHand. They compare checkInvariants, delayAndCheckInvariants and the
 * location queries with plain one-process-at-a-time references, including the zones they leave and
 * the error text written to stderr.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "model/errors.h"
#include "model/region.h"
#include "model/system.h"
#include "model/transition.h"
#include "model/verbose.h"
#include "model_fixture.h"
#include "zones/bounds.h"
#include "zones/dbm.h"

namespace {

// Two processes:
//   P: A (initial, invariant x <= 5), B (committed), C;
//      e0 A -> B internal with guard a == 0, e1 A -> C on c!, e2 B -> A on
//      the urgent u! with guard b >= 0.
//   Q: D (initial, invariant y <= 10), E (urgent);
//      f0 D -> E on c?, f1 D -> D on u? with guard a <= 1.
class TwoProcessSystem : public ModelTest
{
protected:
    void SetUp() override
    {
        ModelTest::SetUp();
        // x and y become clocks 1 and 2 after clock 0, so clockExpr(1, 0, 5, false) below reads x
        // - 0 <= 5.
        addClocks({"x", "y"});
        // a is integer 0 and b is integer 1; both start at 0.
        VariableInfo::integers().add("a", 0, 5, 0);
        VariableInfo::integers().add("b", -5, 5, 0);
        ChannelInfo::addChannel(false, false, "c", 0);
        ChannelInfo::addChannel(true, false, "u", 0);
        system = ObjectHandle<System>(new System(2, 5));
        P = ObjectHandle<Process>(new Process(3, "P"));
        Q = ObjectHandle<Process>(new Process(2, "Q"));
        LocationTable& table = system->locations;
        // The two flags after the name are committed and urgent, as B and E set them.
        P->setLocation(0, table.add(0, 0, "A", false, false));
        P->setLocation(1, table.add(0, 1, "B", true, false));
        P->setLocation(2, table.add(0, 2, "C", false, false));
        Q->setLocation(0, table.add(1, 0, "D", false, false));
        Q->setLocation(1, table.add(1, 1, "E", false, true));
        P->locations[0]->setInvariant(clockExpr(1, 0, 5, false), "x<=5");
        Q->locations[0]->setInvariant(clockExpr(2, 0, 10, false), "y<=10");
        P->initial = P->locations[0];
        Q->initial = Q->locations[0];
        // integer(k) reads the k-th integer of a state: 0 for a, 1 for b.
        auto integer = [](int k) { return [k](PublicState* s) { return s->getIntegers()[k]; }; };
        add(P, 0, 1, 0, function([=](PublicState* s) { return integer(0)(s) == 0; }), "a == 0");
        add(P, 0, 2, 1, constant(1), "");
        add(P, 1, 0, 2, function([=](PublicState* s) { return integer(1)(s) >= 0; }), "b >= 0");
        add(Q, 0, 1, -1, constant(1), "");
        add(Q, 0, 0, -2, function([=](PublicState* s) { return integer(0)(s) <= 1; }), "a <= 1");
        system->setProcess(0, P);
        system->setProcess(1, Q);
        system->analyseProcesses();
    }
    void TearDown() override
    {
        P.reset();
        Q.reset();
        system.reset();
        ModelTest::TearDown();
    }
    // Adds an edge between two location indices. A positive sync sends on that channel number, a
    // negative one receives on its negation and 0 is internal, so 1 and -1 pair c! with c?, and 2
    // and -2 pair u! with u?.
    void add(ObjectHandle<Process>& p, int from, int to, int sync, ObjectHandle<Expression> guard,
             const std::string& text)
    {
        ObjectHandle<Transition> t(new Transition());
        t->source = p->locations[static_cast<size_t>(from)];
        t->target = p->locations[static_cast<size_t>(to)];
        std::set<int> channels;
        if (sync != 0)
            channels.insert(sync);
        // The label is only "tau", "s!" or "s?", which is the text the printed system shows.
        t->setSync(constant(sync), channels, sync == 0 ? "tau" : (sync > 0 ? "s!" : "s?"));
        // The clock guard 0 - 0 <= 0 always holds, so only the data guard decides.
        t->setGuard(guard, clockExpr(0, 0, 0, false), text);
        t->setUpdate(constant(0), "");
        p->addTransition(t);
    }
    const Transition* edge(const ObjectHandle<Process>& p, int k)
    {
        return p->transitions[static_cast<size_t>(k)].get();
    }

    ObjectHandle<System> system;
    ObjectHandle<Process> P;
    ObjectHandle<Process> Q;
};

TEST_F(TwoProcessSystem, InitialStateAndItsText)
{
    GlobalState* s = system->getInitialState();
    EXPECT_EQ(s->getLocation(0), P->locations[0]);
    EXPECT_EQ(s->getLocation(1), Q->locations[0]);
    EXPECT_EQ(s->getIntegers()[0], 0);
    EXPECT_EQ(s->getIntegers()[1], 0);
    // Raw 1 on all nine entries means every difference is <= 0: the zone is the single point where
    // x and y are 0.
    for (int k = 0; k < 9; ++k)
        EXPECT_EQ(s->zone->raw()[k], 1);
    std::ostringstream out;
    s->print(out);
    EXPECT_EQ(out.str(), "\n( P.A Q.D )\nx<=0, x-y<=0, y<=0, y-x<=0 a=0 b=0  \n");
    std::ostringstream minimal;
    s->write(minimal, true);
    // Two location lines, for P and Q, come before the three-entry zone cycle and the integers a
    // and b.
    EXPECT_EQ(minimal.str(), "0\n0\n.\n0\n1\n0\n.\n1\n2\n0\n.\n2\n0\n0\n.\n.\n0\n0\n.\n");
    s->release();
}

TEST_F(TwoProcessSystem, CommittedUrgentAndInvariants)
{
    GlobalState* s = system->getInitialState();
    EXPECT_EQ(system->countCommitted(s), 0);
    EXPECT_FALSE(system->hasUrgentLocation(s));
    s->setLocation(0, P->locations[1]);
    EXPECT_EQ(system->countCommitted(s), 1);
    s->setLocation(1, Q->locations[1]);
    EXPECT_TRUE(system->hasUrgentLocation(s));

    GlobalState* t = system->getInitialState();
    t->delay();
    EXPECT_TRUE(system->checkInvariants(t));
    // After the delay the invariant x <= 5 caps x: raw 11 is 5 shifted left with the non-strict
    // bit set.
    EXPECT_EQ(t->zone->at(1, 0), 11);
    region::setInitial(t->zone);
    t->delay();
    // x >= 6 against the invariant x <= 5 leaves no valuation.
    ASSERT_TRUE(region::constrain(t->zone, 0, 1, -6, false));
    EXPECT_FALSE(system->checkInvariants(t));

    // An invariant that throws makes checkInvariants false. With modelVerbose set, the message is
    // printed with its line number filled in.
    P->locations[0]->setInvariant(TCTLHandle(new TCTLExpressionAdaptor(function([](PublicState*) -> int32_t {
                                      throw CannotEvaluateExpression("Division by zero at line %d", 4);
                                  }))),
                                  "1/0");
    GlobalState* u = system->getInitialState();
    modelVerbose = true;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(system->checkInvariants(u));
    modelVerbose = false;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Cannot evaluate invariant: Division by zero at line 4\n");
    for (GlobalState* x : {s, t, u})
        x->release();
}

TEST_F(TwoProcessSystem, UrgentSynchronisations)
{
    GlobalState* s = system->getInitialState();
    EXPECT_FALSE(system->hasUrgentSyncEnabled(s));  // P in A sends no u
    s->setLocation(0, P->locations[1]);
    // From B, the u! edge e2 and Q's u? edge f1 are both enabled at a = 0 and b = 0.
    EXPECT_TRUE(system->hasUrgentSyncEnabled(s));
    s->getIntegers()[1] = -1;  // the sender's guard fails
    EXPECT_FALSE(system->hasUrgentSyncEnabled(s));
    s->getIntegers()[1] = 0;
    s->getIntegers()[0] = 2;  // the receiver's guard fails
    EXPECT_FALSE(system->hasUrgentSyncEnabled(s));
    s->getIntegers()[0] = 0;
    // A synchronisation that cannot be evaluated counts as not enabled; a
    // disabled edge's synchronisation is never evaluated.
    ObjectHandle<Expression> saved = P->transitions[2]->sync;
    P->transitions[2]->sync = function(
        [](PublicState*) -> int32_t { throw CannotEvaluateExpression("Array index out of range at line %d", 1); });
    EXPECT_FALSE(system->hasUrgentSyncEnabled(s));
    s->getIntegers()[1] = -1;
    EXPECT_FALSE(system->hasUrgentSyncEnabled(s));
    P->transitions[2]->sync = saved;
    s->getIntegers()[1] = 0;
    EXPECT_TRUE(system->hasUrgentSyncEnabled(s));
    // With the urgent channel count at zero the answer is false, even though the pair is enabled.
    ChannelInfo::urgentCount = 0;
    EXPECT_FALSE(system->hasUrgentSyncEnabled(s));
    s->release();
}

TEST_F(TwoProcessSystem, MarkedLocationsAndReduction)
{
    // Only P's initial location A comes out marked here.
    EXPECT_TRUE(P->isMarked(0));
    EXPECT_FALSE(P->isMarked(1));
    EXPECT_FALSE(Q->isMarked(0));
    GlobalState* s = system->getInitialState();
    const Transition* none[] = {nullptr};
    // Neither a list holding only the terminator nor a null list counts as entering no marked
    // location.
    EXPECT_FALSE(system->noMarkedLocationEntered(none, s));
    EXPECT_FALSE(system->noMarkedLocationEntered(nullptr, s));
    const Transition* back[] = {edge(P, 2), nullptr};
    EXPECT_FALSE(system->noMarkedLocationEntered(back, s));  // P is in A again
    s->setLocation(0, P->locations[2]);
    s->setLocation(1, Q->locations[1]);
    const Transition* sync[] = {edge(P, 1), edge(Q, 0), nullptr};
    // e1 enters C and f0 enters E, neither of them marked, so this step enters no marked location.
    EXPECT_TRUE(system->noMarkedLocationEntered(sync, s));
    s->release();
}

TEST_F(TwoProcessSystem, PredecessorZoneOfAResetStep)
{
    // An edge with guard x >= 2 that resets x.
    ObjectHandle<Transition> t(new Transition());
    t->source = P->locations[0];
    t->target = P->locations[2];
    t->setGuard(constant(1), clockExpr(0, 1, -2, false), "x >= 2");
    t->setUpdate(function([](PublicState* s) {
                     s->setClock(1, 0);
                     s->getIntegers()[0] = 4;
                     return 0;
                 }),
                 "x = 0");
    GlobalState* source = system->getInitialState();
    source->delay();
    Zone* zone = region::allocate(3, true);
    // The target zone is x == 0 and y >= 2.
    ASSERT_TRUE(region::constrainEqual(zone, 1, 0));
    ASSERT_TRUE(region::constrain(zone, 0, 2, -2, false));
    const Transition* edges[] = {t.get(), nullptr};
    // Raw -3 is -2 shifted left with the non-strict bit set, so row 0 reads x >= 2 and y >= 2, and
    // x has no upper bound. The source keeps a = 0, so the update does not write into it.
    EXPECT_TRUE(system->predecessor(source, edges, zone));
    EXPECT_EQ(zone->at(0, 1), -3);
    EXPECT_EQ(zone->at(0, 2), -3);
    EXPECT_EQ(zone->at(1, 0), ZONE_INFINITY);
    EXPECT_EQ(source->getIntegers()[0], 0);
    region::free(zone);
    source->release();
}

TEST_F(TwoProcessSystem, PredecessorReplaysTheWholeStepOnTheSourceValues)
{
    // before-update a = 3; the edge sets x = a and then a = a + 1, which is
    // out of a's range [0, 5] unless the before-update ran first; the
    // after-update doubles b.  The successor has x == 3.
    system->addBeforeUpdate(function([](PublicState* s) {
        s->getIntegers()[0] = 3;
        return 0;
    }));
    system->addAfterUpdate(function([](PublicState* s) {
        s->getIntegers()[1] *= 2;
        return 0;
    }));
    ObjectHandle<Transition> t(new Transition());
    t->source = P->locations[0];
    t->target = P->locations[2];
    t->setGuard(constant(1), clockExpr(0, 0, 0, false), "");
    t->setUpdate(function([](PublicState* s) {
                     s->setClock(1, s->getIntegers()[0]);
                     if (s->getIntegers()[0] == 5)
                         throw CannotEvaluateExpression("%s", "Assignment to variable a at line 1 is out of range");
                     ++s->getIntegers()[0];
                     return 0;
                 }),
                 "x = a, a++");
    const Transition* edges[] = {t.get(), nullptr};
    // x = 3 after the step: a zone holding x == 3 is reached from every
    // source valuation, one with x <= 1 from none.
    const struct
    {
        int32_t a;
        int32_t xAtMost;
        bool empty;
    } cases[] = {{0, 3, false}, {5, 3, false}, {0, 1, true}};
    // a = 5 passes only because the before-update sets a to 3 first. x <= 1 cannot hold after x =
    // 3, so that zone comes out empty, although predecessor still returns true.
    for (const auto& c : cases) {
        GlobalState* source = system->getInitialState();
        source->getIntegers()[0] = c.a;
        source->delay();
        Zone* zone = region::allocate(3, true);
        ASSERT_TRUE(region::constrain(zone, 1, 0, c.xAtMost, false));
        EXPECT_TRUE(system->predecessor(source, edges, zone)) << c.a;
        EXPECT_EQ(zone_isEmpty(zone->raw(), 3), c.empty) << c.a << " " << c.xAtMost;
        if (!c.empty) {
            EXPECT_EQ(zone->at(1, 0), ZONE_INFINITY) << c.a;
        }
        // Each replay leaves the source's integer as it was.
        EXPECT_EQ(source->getIntegers()[0], c.a);
        region::free(zone);
        source->release();
    }
    // Without the before-update the update fails on a = 5: the step does not
    // exist and the zone is empty.
    system->beforeUpdate = ObjectHandle<Expression>();
    GlobalState* source = system->getInitialState();
    source->getIntegers()[0] = 5;
    Zone* zone = region::allocate(3, true);
    EXPECT_FALSE(system->predecessor(source, edges, zone));
    EXPECT_TRUE(zone_isEmpty(zone->raw(), 3));
    region::free(zone);
    source->release();
}

TEST_F(TwoProcessSystem, UpdateChainsAndTheDepthCounter)
{
    // States take the table sizes of their allocation: the counter is added
    // before the first state, as the checker does.
    system->addDepthCounter();
    // The second call adds no second meta variable, as the size check below shows.
    system->addDepthCounter();
    std::vector<int> order;
    system->addBeforeUpdate(function([&](PublicState*) {
        order.push_back(1);
        return 0;
    }));
    system->addBeforeUpdate(function([&](PublicState*) {
        order.push_back(2);
        return 0;
    }));
    system->addBeforeUpdate(function([&](PublicState*) {
        order.push_back(3);
        return 0;
    }));
    GlobalState* s = system->getInitialState();
    // The three before-updates run in the order they were added.
    system->getBeforeUpdate()->evaluate(s);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    s->release();

    EXPECT_EQ(VariableInfo::metas().size(), 1);
    EXPECT_EQ(VariableInfo::metas().at(0).name, "#depth");
    // The depth counter's maximum is the largest int32_t.
    EXPECT_EQ(VariableInfo::metas().at(0).max, 0x7fffffff);
    GlobalState* d = system->getInitialState();
    EXPECT_EQ(d->getMetas()[0], 0);
    // The after-update moves the counter from 0 to 1.
    system->getAfterUpdate()->evaluate(d);
    EXPECT_EQ(d->getMetas()[0], 1);
    RegionRecorder recorder(d);
    // Run on a RegionRecorder over d, the after-update leaves the recorder reading 1 and d's own
    // counter still 1.
    system->getAfterUpdate()->evaluate(&recorder);
    EXPECT_EQ(recorder.getMetas()[0], 1);
    EXPECT_EQ(d->getMetas()[0], 1);
    d->release();

    system->setInitialiser(function([](PublicState* s) {
        s->getIntegers()[1] = 4;
        return 0;
    }));
    // getInitialState applies the initialiser, so b starts at 4.
    GlobalState* i = system->getInitialState();
    EXPECT_EQ(i->getIntegers()[1], 4);
    i->release();
}

TEST_F(TwoProcessSystem, PrioritiesOfEdgeCombinations)
{
    const Transition* sync[] = {edge(P, 1), edge(Q, 0), nullptr};
    GlobalState* s = system->getInitialState();
    Q->priority = 3;
    EdgeCombination plain(system.get(), s, sync);
    // Without hasPriorities the combination's priority is 0, even though Q's is 3.
    EXPECT_EQ(plain.getPriority(), 0);
    system->hasPriorities = true;
    EdgeCombination ranked(system.get(), s, sync);
    // With priorities on, Q's 3 appears shifted left by 16, that is 196608, and ranks above the
    // plain combination's 0.
    EXPECT_EQ(ranked.getPriority(), 3 << 16);
    EXPECT_TRUE(EdgeCombination::lowerPriority(plain, ranked));
    EXPECT_TRUE(EdgeCombination::higherPriority(ranked, plain));
    plain.release();
    ranked.release();
    s->release();
}

// Records the walk of a model visitor.
class Recorder : public ModelVisitor
{
public:
    void visitSystem(System*) override { walk += "S "; }
    void visitProcess(Process* p) override { walk += "P" + p->name + " "; }
    void visitControlState(ControlState* l) override { walk += l->name + " "; }
    void visitTransition(Transition* t) override { walk += "e" + std::to_string(t->number) + " "; }
    std::string walk;
};

TEST_F(TwoProcessSystem, VisitorsSeeChildrenBeforeParents)
{
    Recorder r;
    system->accept(r);
    // Each process's locations come first, then its edges numbered within the process, then the
    // process itself, and the system comes last.
    EXPECT_EQ(r.walk, "A B C e0 e1 e2 PP D E e0 e1 PQ S ");
    ModelVisitor nothing;
    // The base ModelVisitor, which overrides nothing, must accept the walk as well.
    system->accept(nothing);
    Recorder bare;
    ObjectHandle<Process> lone(new Process(1, "L"));
    ControlState only(0, 0, 0, "O", false, false);
    lone->setLocation(0, &only);
    lone->accept(bare);
    // A lone process is walked the same way, with no system entry.
    EXPECT_EQ(bare.walk, "O PL ");
}

TEST_F(TwoProcessSystem, PrintsTheSystem)
{
    std::ostringstream out;
    system->print(out);
    const std::string text = out.str();
    // rfind at 0 tests that the text starts with this header; the initial location is printed
    // between plus signs.
    EXPECT_EQ(text.rfind("The system has 2 processes.\n\nProcess: P\n", 0), 0u);
    EXPECT_NE(text.find("  +A+ { x<=5}\n\n"), std::string::npos);
    EXPECT_NE(text.find("  P.B->P.A { b >= 0, s!,  }\n"), std::string::npos);
    GlobalState* s = system->getInitialState();
    std::ostringstream control;
    system->printControl(s, control);
    EXPECT_EQ(control.str(), "( P.A Q.D )\n");
    s->release();
}

// Invariants as every process's formula evaluates them, one process after
// the other: what checkInvariants gives, which meets the constant upper
// bounds of several processes together.
bool invariantsOneAtATime(const System& system, GlobalState* s)
{
    // Stops at the first process whose invariant fails. A throw from any process ends the walk
    // with false and the same message that checkInvariants prints.
    try {
        for (int p = 0; p < system.getProcessCount(); ++p) {
            const ControlState* location = s->getLocation(p);
            if (location->invariant && !location->invariant->evaluate(s))
                return false;
        }
        return true;
    } catch (const CannotEvaluateExpression& e) {
        if (modelVerbose)
            std::cerr << "Cannot evaluate invariant: " << e.what() << std::endl;
        return false;
    }
}

// checkInvariants against one process at a time on random closed zones,
// some delayed, some with bounds near the range limits, and random
// locations of six processes, each with a location of every kind: none, a
// constant true, constant upper bounds (strict or not, of its own clock, of
// another's, near the range limit), a lower bound, a bound over a variable,
// two upper bounds in one conjunction, a difference, a constant false and
// one that raises.  The same answers, the same zones bit for bit (emptied
// ones too) and the same error messages in the same order, also where
// delayAndCheckInvariants makes the delay.
TEST_F(ModelTest, InvariantsMetTogetherAsOneProcessAtATime)
{
    constexpr int processes = 6;
    addClocks({"x1", "x2", "x3", "x4", "x5", "x6"});
    VariableInfo::integers().add("v", 0, 20, 0);
    auto onVariable = [](int clock) {
        ObjectHandle<Expression> v = function([](PublicState* s) { return s->getIntegers()[0]; });
        return TCTLHandle(new ClockExpr(ClockConstraint(constant(clock), constant(0), v, false, {clock}, {}, 0, 20)));
    };
    auto raises = [](int p) {
        return TCTLHandle(new TCTLExpressionAdaptor(function(
            [p](PublicState*) -> int32_t { throw CannotEvaluateExpression("Division by zero in process %d", p); })));
    };
    std::vector<std::vector<HandLocation>> locations;
    for (int p = 0; p < processes; ++p) {
        // x is the process's own clock and y the next process's, wrapping around: process 5 has x6
        // and x1.
        const int x = p + 1, y = (p + 1) % processes + 1;
        TCTLHandle both = clockExpr(x, 0, 5, false);
        // x <= 5 and y < 7 joined into one conjunction.
        static_cast<ClockExpr*>(both.get())->addConstraints(*static_cast<ClockExpr*>(clockExpr(y, 0, 7, true).get()));
        locations.push_back({
            HandLocation("none"),
            HandLocation("true", false, false, TCTLHandle(new TCTLExpressionAdaptor(constant(1)))),
            HandLocation("upper", false, false, clockExpr(x, 0, 3 + p, false)),
            HandLocation("strict", false, false, clockExpr(x, 0, 4, true)),
            HandLocation("other", false, false, clockExpr(y, 0, 6, false)),
            HandLocation("near", false, false, clockExpr(x, 0, 0x3ffffff0, false)),
            HandLocation("lower", false, false, clockExpr(0, x, -2, false)),
            HandLocation("variable", false, false, onVariable(x)),
            HandLocation("both", false, false, both),
            HandLocation("difference", false, false, clockExpr(x, y, 1, false)),
            HandLocation("false", false, false, TCTLHandle(new TCTLExpressionAdaptor(constant(0)))),
            HandLocation("raises", false, false, raises(p)),
        });
    }
    std::vector<ObjectHandle<Process>> made;
    ObjectHandle<System> system = buildAndSetByHand(locations, made);

    std::mt19937 rng(23);
    auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    const uint32_t dim = static_cast<uint32_t>(ClockInfo::size());
    std::vector<GlobalState*> mine, theirs;
    std::vector<bool> fused;
    int together = 0;
    for (int trial = 0; trial < 3000; ++trial) {
        GlobalState* s = system->getInitialState();
        int uppers = 0;
        for (int p = 0; p < processes; ++p) {
            // Mostly constant upper bounds, so that several meet together.
            const int kind = pick(3) != 0 ? 2 + pick(4) : pick(12);
            s->setLocation(p, made[static_cast<size_t>(p)]->locations[static_cast<size_t>(kind)]);
            uppers += kind >= 2 && kind <= 5 ? 1 : 0;
        }
        together += uppers >= 2 ? 1 : 0;
        s->getIntegers()[0] = pick(12);
        RawBound* zone = s->zone->raw();
        zone_init(zone, dim);
        // Up to seven random bounds. For row 0 the value is negated to make a lower bound, and a
        // bound that empties the zone restarts it from the initial zone.
        for (int k = pick(8); k > 0; --k) {
            const uint32_t i = static_cast<uint32_t>(pick(static_cast<int>(dim)));
            const uint32_t j = static_cast<uint32_t>(pick(static_cast<int>(dim)));
            // One value in ten lies near the range limit.
            const int32_t value = pick(10) == 0 ? 0x3ffffff0 - pick(8) : pick(12);
            if (i != j && !zone_constrain(zone, dim, i, j, zone_bound(i == 0 ? -value : value, pick(2) == 0)))
                zone_init(zone, dim);
        }
        // Half the delayed zones are delayed by delayAndCheckInvariants.
        GlobalState* before = s->clone();
        const bool delayed = pick(2) == 0;
        if (delayed)
            zone_delay(zone, dim);
        fused.push_back(delayed && pick(2) == 0);
        mine.push_back(fused.back() ? before : s->clone());
        if (!fused.back())
            before->release();
        theirs.push_back(s);
    }
    // Errors are printed only with modelVerbose set, so the stderr of both runs can be compared.
    modelVerbose = true;
    std::vector<bool> mineHold, theirsHold;
    testing::internal::CaptureStderr();
    for (size_t k = 0; k < mine.size(); ++k)
        mineHold.push_back(fused[k] ? system->delayAndCheckInvariants(mine[k]) : system->checkInvariants(mine[k]));
    const std::string mineErrors = testing::internal::GetCapturedStderr();
    testing::internal::CaptureStderr();
    for (GlobalState* s : theirs)
        theirsHold.push_back(invariantsOneAtATime(*system, s));
    const std::string theirsErrors = testing::internal::GetCapturedStderr();
    modelVerbose = false;
    int held = 0;
    for (size_t k = 0; k < mine.size(); ++k) {
        ASSERT_EQ(mineHold[k], theirsHold[k]) << k;
        // Each check leaves its zone tightened or emptied, and the two zones must be identical.
        ASSERT_TRUE(std::equal(mine[k]->zone->raw(), mine[k]->zone->raw() + dim * dim, theirs[k]->zone->raw())) << k;
        held += mineHold[k] ? 1 : 0;
        mine[k]->release();
        theirs[k]->release();
    }
    EXPECT_EQ(mineErrors, theirsErrors);
    // Each outcome arises often enough to mean something.
    EXPECT_GT(held, 600);
    EXPECT_GT(static_cast<int>(mine.size()) - held, 600);
    EXPECT_GT(std::count(mineErrors.begin(), mineErrors.end(), '\n'), 100);
    // More than half the trials have at least two processes at a constant upper bound.
    EXPECT_GT(together, 1500);
}

// More processes with an upper bound than checkInvariants gathers at once:
// the bounds are met in several groups, still as one process at a time,
// with the last process's bound cutting the zone empty or not.
TEST_F(ModelTest, ManyUpperBoundsMeetInGroups)
{
    // Process p owns clock p + 1.
    constexpr int processes = 150;
    std::vector<std::string> names;
    for (int p = 0; p < processes; ++p)
        names.push_back("x" + std::to_string(p));
    addClocks(names);
    std::vector<std::vector<HandLocation>> locations;
    // Location A bounds its clock by 200 to 206, strictly for even p; B bounds it by 3.
    for (int p = 0; p < processes; ++p)
        locations.push_back({HandLocation("A", false, false, clockExpr(p + 1, 0, 200 + p % 7, p % 2 == 0)),
                             HandLocation("B", false, false, clockExpr(p + 1, 0, 3, false))});
    std::vector<ObjectHandle<Process>> made;
    ObjectHandle<System> system = buildAndSetByHand(locations, made);
    const uint32_t dim = static_cast<uint32_t>(ClockInfo::size());
    for (int last : {0, 1}) {
        GlobalState* s = system->getInitialState();
        // Only the last process's location is set. last = 1 puts it in B, whose bound of 3
        // contradicts the last clock's bound of at least 5.
        s->setLocation(processes - 1, made[processes - 1]->locations[static_cast<size_t>(last)]);
        RawBound* zone = s->zone->raw();
        // The clocks a little apart; the last at least 5.
        zone_init(zone, dim);
        // Chains the clocks by x_k - x_{k+1} < k % 3.
        for (uint32_t k = 1; k + 1 < dim; ++k)
            ASSERT_TRUE(zone_constrain(zone, dim, k, k + 1, zone_bound(k % 3, true)));
        ASSERT_TRUE(zone_constrain(zone, dim, 0, dim - 1, zone_bound(-5, false)));
        zone_delay(zone, dim);
        GlobalState* t = s->clone();
        // Both checks give true only when the last process is in A, and they leave identical
        // zones.
        EXPECT_EQ(system->checkInvariants(s), last == 0);
        EXPECT_EQ(invariantsOneAtATime(*system, t), last == 0);
        EXPECT_TRUE(std::equal(zone, zone + dim * dim, t->zone->raw()));
        s->release();
        t->release();
    }
}

// The location tests one process at a time, with an early exit: the plain
// form of the one-pass walks.
int referenceCommitted(const System& system, const GlobalState* s)
{
    int count = 0;
    for (int p = 0; p < system.getProcessCount(); ++p)
        if (s->getLocation(p)->isCommitted())
            ++count;
    return count;
}

bool referenceUrgent(const System& system, const GlobalState* s)
{
    for (int p = 0; p < system.getProcessCount(); ++p)
        if (s->getLocation(p)->isUrgent())
            return true;
    return false;
}

TEST_F(ModelTest, LocationWalksAgreeWithOneTestPerProcess)
{
    addClocks({"x"});
    std::mt19937 random(5);
    // One process, a few and many.
    const int processCounts[] = {1, 2, 3, 7, 8, 9, 16, 70};
    // How often each answer came up: [committed][urgent].
    int seen[2][2] = {};
    for (int processCount : processCounts) {
        // Per process up to four locations, each committed, urgent, both or
        // neither; some systems have none of either.
        const int flagChance = std::uniform_int_distribution<int>(0, 3)(random);
        std::vector<std::vector<HandLocation>> locations(static_cast<size_t>(processCount));
        for (auto& process : locations) {
            const int n = std::uniform_int_distribution<int>(1, 4)(random);
            for (int k = 0; k < n; ++k) {
                auto flag = [&] { return std::uniform_int_distribution<int>(0, 7)(random) < flagChance; };
                const bool committed = flag();
                const bool urgent = flag();
                process.push_back(HandLocation("L" + std::to_string(k), committed, urgent));
            }
        }
        std::vector<ObjectHandle<Process>> processes;
        ObjectHandle<System> system = buildAndSetByHand(locations, processes);
        for (int trial = 0; trial < 200; ++trial) {
            GlobalState* s = system->getInitialState();
            setRandomLocations(s, processes, random);
            const int committed = referenceCommitted(*system, s);
            const bool urgent = referenceUrgent(*system, s);
            // Counts which of the four combinations of some committed and some urgent location
            // came up.
            ++seen[committed > 0][urgent];
            SCOPED_TRACE(::testing::Message() << processCount << " processes, trial " << trial);
            EXPECT_EQ(system->countCommitted(s), committed);
            EXPECT_EQ(system->hasUrgentLocation(s), urgent);
            EXPECT_EQ(system->hasCommittedLocation(s), committed > 0);
            EXPECT_EQ(system->hasUrgentOrCommittedLocation(s), urgent || committed > 0);
            s->release();
        }
    }
    // Every combination must have occurred at least once across all the systems.
    for (const auto& row : seen)
        for (int count : row)
            EXPECT_GT(count, 0);
}

}  // namespace
