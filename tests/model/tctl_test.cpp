#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <list>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "model/errors.h"
#include "model/pooledstate.h"
#include "model/region.h"
#include "model/tctl.h"
#include "model_fixture.h"
#include "zones/bounds.h"
#include "zones/dbm.h"

namespace {

class TCTLTest : public SystemTest
{
protected:
    GlobalState* fresh()
    {
        GlobalState* s = system->getInitialState();
        s->delay();
        return s;
    }
    static void release(std::list<GlobalState*>& states)
    {
        for (GlobalState* s : states)
            s->release();
        states.clear();
    }
};

// Reads back a clock formula's constraints as "i-j<b" texts.
std::string constraints(const TCTLHandle& f)
{
    std::string text;
    for (const ClockConstraint& c : static_cast<ClockExpr*>(f.get())->constraints)
        text += std::to_string(c.clockI->evaluate(nullptr)) + "-" + std::to_string(c.clockJ->evaluate(nullptr)) +
                (c.strict ? "<" : "<=") + std::to_string(c.bound->evaluate(nullptr)) + " ";
    return text;
}

TEST_F(TCTLTest, NegatingAClockConjunctionGivesADisjunction)
{
    TCTLHandle f = clockExpr(1, 0, 5, false);
    f = conjunction(f, clockExpr(0, 2, -2, true));
    ASSERT_EQ(f->getKind(), TCTL_CLOCK);
    EXPECT_EQ(constraints(f), "1-0<=5 0-2<-2 ");
    TCTLHandle n = f->negate();
    ASSERT_EQ(n->getKind(), TCTL_OR);
    OrExpr* o = static_cast<OrExpr*>(n.get());
    EXPECT_EQ(constraints(o->left), "0-1<-5 ");
    EXPECT_EQ(constraints(o->right), "2-0<=2 ");
    const ClockConstraint& c = static_cast<ClockExpr*>(o->left.get())->constraints[0];
    EXPECT_EQ(c.clocksI, std::set<int32_t>{});
    EXPECT_EQ(c.clocksJ, std::set<int32_t>{1});
    EXPECT_EQ(c.boundLower, -5);
    EXPECT_EQ(c.boundUpper, -5);

    // Three constraints chain to the left.
    TCTLHandle three =
        conjunction(conjunction(clockExpr(1, 0, 1, false), clockExpr(2, 0, 2, false)), clockExpr(1, 2, 3, false));
    TCTLHandle n3 = three->negate();
    ASSERT_EQ(n3->getKind(), TCTL_OR);
    EXPECT_EQ(static_cast<OrExpr*>(n3.get())->left->getKind(), TCTL_OR);
    EXPECT_EQ(constraints(static_cast<OrExpr*>(n3.get())->right), "2-1<-3 ");
}

TEST_F(TCTLTest, ConjunctionMergesClockFormulasOnly)
{
    TCTLHandle a = clockExpr(1, 0, 5, false);
    TCTLHandle b = clockExpr(2, 0, 7, true);
    TCTLHandle ab = conjunction(a, b);
    EXPECT_EQ(ab.get(), a.get());
    EXPECT_EQ(constraints(ab), "1-0<=5 2-0<7 ");
    TCTLHandle adaptor(new TCTLExpressionAdaptor(constant(1)));
    TCTLHandle mixed = conjunction(a, adaptor);
    EXPECT_EQ(mixed->getKind(), TCTL_AND);
    EXPECT_FALSE(mixed->classFlag());
    EXPECT_TRUE(adaptor->classFlag());
    std::ostringstream out;
    out << *mixed << " " << *TCTLHandle(new OrExpr(TCTLHandle(), TCTLHandle()));
    EXPECT_EQ(out.str(), "( and ) ((NULL) or (NULL))");
}

TEST_F(TCTLTest, DisjunctiveNormalFormOfAConjunctionOfDisjunctions)
{
    TCTLHandle a = clockExpr(1, 0, 1, false);
    TCTLHandle b = clockExpr(1, 0, 2, false);
    TCTLHandle c = clockExpr(1, 0, 3, false);
    TCTLHandle d = clockExpr(1, 0, 4, false);
    TCTLHandle f(new AndExpr(TCTLHandle(new OrExpr(a, b)), TCTLHandle(new OrExpr(c, d))));
    TCTLDisjuncts dnf;
    f->toDNF(dnf);
    ASSERT_EQ(dnf.size(), 4u);
    const TCTLExpression* expected[4][2] = {
        {a.get(), c.get()}, {a.get(), d.get()}, {b.get(), c.get()}, {b.get(), d.get()}};
    for (size_t k = 0; k < 4; ++k) {
        ASSERT_EQ(dnf[k].size(), 2u);
        EXPECT_EQ(dnf[k][0].get(), expected[k][0]) << k;
        EXPECT_EQ(dnf[k][1].get(), expected[k][1]) << k;
    }
}

TEST_F(TCTLTest, EvaluationNarrowsAndDisjunctionIsRefused)
{
    GlobalState* s = fresh();
    TCTLHandle f(new AndExpr(
        TCTLHandle(new TCTLExpressionAdaptor(function([](PublicState* p) { return p->getIntegers()[0] > 2 ? 1 : 0; }))),
        clockExpr(1, 0, 4, false)));
    EXPECT_TRUE(f->evaluate(s));  // a = 3
    EXPECT_EQ(s->zone->at(1, 0), 9);
    s->getIntegers()[0] = 1;
    region::setInitial(s->zone);
    s->delay();
    EXPECT_FALSE(f->evaluate(s));
    EXPECT_EQ(s->zone->at(1, 0), ZONE_INFINITY);  // the right side never ran
    TCTLHandle n = f->negate();
    EXPECT_EQ(n->getKind(), TCTL_OR);
    try {
        n->evaluate(s);
        FAIL();
    } catch (const Bug& e) {
        EXPECT_STREQ(e.what(), "Calling OrExpr::evaluate() is unsafe");
    }
    s->release();
}

TEST_F(TCTLTest, StrictLowerBoundsAreWeakenedOnlyInZoneRestriction)
{
    GlobalState* s = fresh();
    ClockExpr f(clockConstraint(0, 1, -3, true));  // x > 3
    Zone* z = region::clone(s->zone);
    ASSERT_TRUE(region::constrain(z, 1, 0, 3, false));  // x <= 3
    Zone* w = region::clone(z);
    EXPECT_TRUE(f.constrainZone(s, z));  // x = 3 stays
    EXPECT_EQ(z->at(0, 1), -5);
    region::copyInto(w, s->zone);
    EXPECT_FALSE(f.evaluate(s));
    region::free(z);
    region::free(w);
    s->release();
}

TEST_F(TCTLTest, FiltersKeepTheSatisfyingParts)
{
    std::list<GlobalState*> states;
    for (int a = 0; a < 3; ++a) {
        states.push_back(fresh());
        states.back()->getIntegers()[0] = a == 1 ? 0 : 5;
    }
    GlobalState* second = *std::next(states.begin());
    TCTLHandle f(
        new AndExpr(TCTLHandle(new TCTLExpressionAdaptor(function([](PublicState* p) { return p->getIntegers()[0]; }))),
                    clockExpr(1, 0, 4, false)));
    f->filter(states);
    ASSERT_EQ(states.size(), 2u);
    for (GlobalState* s : states) {
        EXPECT_NE(s, second);
        EXPECT_EQ(s->zone->at(1, 0), 9);
    }
    release(states);

    // Both operands hold on the whole state: one copy remains.
    states.push_back(fresh());
    TCTLHandle both(new OrExpr(TCTLHandle(new TCTLExpressionAdaptor(constant(1))),
                               TCTLHandle(new TCTLExpressionAdaptor(constant(2)))));
    both->filter(states);
    EXPECT_EQ(states.size(), 1u);
    release(states);

    // x <= 2 or x >= 4 splits a state in two parts.
    states.push_back(fresh());
    TCTLHandle split(new OrExpr(clockExpr(1, 0, 2, false), clockExpr(0, 1, -4, false)));
    split->filter(states);
    ASSERT_EQ(states.size(), 2u);
    EXPECT_EQ(states.front()->zone->at(1, 0), 5);
    EXPECT_EQ(states.back()->zone->at(0, 1), -7);
    release(states);
}

TEST_F(TCTLTest, EvaluationErrorsPassThroughFiltersAndLeaveOnlyOwnedStates)
{
    // The error passes; the list then holds only live states the caller
    // owns, and the copies of a disjunction go back to the pool (the
    // sanitizer run checks that nothing leaks).
    const TCTLHandle broken(new TCTLExpressionAdaptor(function([](PublicState* p) -> int32_t {
        if (p->getIntegers()[0] == 1)
            throw CannotEvaluateExpression("Division by zero at line %d", 1);
        return 1;
    })));
    const TCTLHandle yes(new TCTLExpressionAdaptor(constant(1)));
    const struct
    {
        const char* name;
        TCTLHandle formula;
    } cases[] = {
        {"default filter", broken},
        {"left of a disjunction", TCTLHandle(new OrExpr(broken, yes))},
        {"right of a disjunction", TCTLHandle(new OrExpr(yes, broken))},
        {"right of a conjunction", TCTLHandle(new AndExpr(yes, broken))},
        {"nested", TCTLHandle(new AndExpr(TCTLHandle(new OrExpr(yes, clockExpr(1, 0, 2, false))),
                                          TCTLHandle(new OrExpr(clockExpr(0, 1, -4, false), broken))))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::list<GlobalState*> states;
        for (int a = 0; a < 3; ++a) {
            states.push_back(fresh());
            states.back()->getIntegers()[0] = a;
        }
        EXPECT_THROW(c.formula->filter(states), CannotEvaluateExpression);
        EXPECT_LE(states.size(), 3u);
        release(states);
    }
}

// A clock conjunction over constant clocks and bounds (some negated, as
// lower bounds are), clocks read from a variable and bounds read from
// variables narrows every state's zone as the constraints evaluated one by
// one and applied at once do, however its constraints mix; constraints
// appended after an evaluation count from the next.
TEST_F(TCTLTest, ConstantConstraintsNarrowAsEvaluatedOnes)
{
    auto a = [](PublicState* p) { return p->getIntegers()[0]; };
    auto b = [](PublicState* p) { return p->getIntegers()[1]; };
    auto pool = [&](int k) -> ClockConstraint {
        switch (k) {
        case 0:  // x <= 4
            return clockConstraint(1, 0, 4, false);
        case 1:  // x >= 2, as the compiler writes it
            return ClockConstraint(constant(0), constant(1), ObjectHandle<Expression>(new NegatedBound(constant(2))),
                                   false, {}, {1}, -2, -2);
        case 2:  // y - x < a
            return ClockConstraint(constant(2), constant(1), function(a), true, {2}, {1}, 0, 10);
        case 3:  // x_{a % 2 + 1} <= 3
            return ClockConstraint(function([](PublicState* p) { return p->getIntegers()[0] % 2 + 1; }), constant(0),
                                   constant(3), false, {1, 2}, {}, 3, 3);
        case 4:  // y > -b, the bound negated twice
            return ClockConstraint(
                constant(0), constant(2),
                ObjectHandle<Expression>(new NegatedBound(ObjectHandle<Expression>(new NegatedBound(function(b))))),
                true, {}, {2}, -5, 5);
        default:  // x - y <= 1
            return clockConstraint(1, 2, 1, false);
        }
    };
    std::mt19937 rng(5);
    for (int n = 0; n < 200; ++n) {
        std::vector<ClockConstraint> chosen;
        const int count = 1 + static_cast<int>(rng() % 5);
        for (int k = 0; k < count; ++k)
            chosen.push_back(pool(static_cast<int>(rng() % 6)));
        ClockExpr f(chosen[0]);
        for (size_t k = 1; k + 1 < chosen.size(); ++k)
            f.constraints.push_back(chosen[k]);
        for (int round = 0; round < 3; ++round) {
            // The last constraint joins after the first round.
            if (round == 1 && chosen.size() > 1)
                f.addConstraints(ClockExpr(chosen.back()));
            GlobalState* s = fresh();
            s->getIntegers()[0] = static_cast<int32_t>(rng() % 11);
            s->getIntegers()[1] = static_cast<int32_t>(rng() % 11) - 5;
            Zone* want = region::clone(s->zone);
            std::vector<ZoneConstraint> evaluated;
            for (const ClockConstraint& c : f.constraints)
                evaluated.push_back({c.clockI->evaluate(s), c.clockJ->evaluate(s),
                                     region::modelBound(c.bound->evaluate(s), !c.strict)});
            const bool kept = zone_constrainAll(want->raw(), static_cast<uint32_t>(want->dim), evaluated.data(),
                                                static_cast<uint32_t>(evaluated.size()));
            EXPECT_EQ(f.evaluate(s), kept) << "case " << n << " round " << round;
            if (kept) {
                EXPECT_TRUE(region::equals(s->zone, want)) << "case " << n << " round " << round;
            }
            region::free(want);
            s->release();
        }
    }
}

// A constant bound or clock that cannot be evaluated keeps raising its
// error at every evaluation, and a bound read from a variable raises once it
// leaves the range; the constraints before it are evaluated as before.
TEST_F(TCTLTest, ConstantConstraintsRaiseTheirErrorsAtEveryEvaluation)
{
    auto raises = [&](ClockExpr& f, const char* message, bool bound) {
        for (int round = 0; round < 2; ++round) {
            GlobalState* s = fresh();
            try {
                f.evaluate(s);
                ADD_FAILURE() << message << " not raised in round " << round;
            } catch (const BoundOutOfRange& e) {
                EXPECT_TRUE(bound);
                EXPECT_STREQ(e.what(), message);
            } catch (const Bug& e) {
                EXPECT_FALSE(bound);
                EXPECT_STREQ(e.what(), message);
            }
            s->release();
        }
    };
    ClockExpr bound(clockConstraint(1, 0, 4, false));
    bound.constraints.push_back(clockConstraint(2, 0, 0x3fffffff, false));
    raises(bound, "Clock bound out of range: 1073741823", true);
    ClockExpr lower(ClockConstraint(constant(0), constant(1),
                                    ObjectHandle<Expression>(new NegatedBound(constant(INT32_MIN))), false, {}, {1},
                                    INT32_MAX, INT32_MAX));
    // Named as the model computed it, not as the negation the zones take.
    raises(lower, "Clock bound out of range: -2147483648", true);
    ClockExpr clock(clockConstraint(7, 0, 4, false));
    raises(clock, "Clock index 7 out of range", false);

    ClockExpr variable(clockConstraint(2, 0, 3, false));
    variable.constraints.push_back(ClockConstraint(
        constant(1), constant(0), function([](PublicState* p) { return p->getIntegers()[0] * 0x10000000; }), false, {1},
        {}, 0, 10));
    GlobalState* s = fresh();
    s->getIntegers()[0] = 3;
    EXPECT_TRUE(variable.evaluate(s));
    EXPECT_EQ(s->zone->at(2, 0), zone_bound(3, true));
    region::setInitial(s->zone);
    s->delay();
    s->getIntegers()[0] = 4;
    EXPECT_THROW(variable.evaluate(s), BoundOutOfRange);
    s->release();
}

// Regions of x and y with integer parts up to 5: each lies wholly inside or
// outside every constraint whose bound is an integer of at most 5.
struct Region
{
    int ix;
    int iy;
    int shape;  // 0 both integer, 1 x fractional, 2 y fractional, 3..5 both: fx < fy, =, >
};

bool makeRegion(Zone* z, const Region& r)
{
    bool ok = true;
    auto fix = [&](int clock, int value, bool fractional) {
        if (fractional)
            ok = ok && region::constrain(z, clock, 0, value + 1, true) && region::constrain(z, 0, clock, -value, true);
        else
            ok = ok && region::constrainEqual(z, clock, value);
    };
    fix(1, r.ix, r.shape == 1 || r.shape >= 3);
    fix(2, r.iy, r.shape == 2 || r.shape >= 3);
    const int d = r.ix - r.iy;
    if (r.shape == 3)
        ok = ok && region::constrain(z, 1, 2, d, true) && region::constrain(z, 2, 1, 1 - d, true);
    else if (r.shape == 4)
        ok = ok && region::constrain(z, 1, 2, d, false) && region::constrain(z, 2, 1, -d, false);
    else if (r.shape == 5)
        ok = ok && region::constrain(z, 1, 2, d + 1, true) && region::constrain(z, 2, 1, -d, true);
    return ok;
}

// Calls visit on a fresh state for every region of x and y with integer
// parts up to 5, at each value 0 to 2 of the first integer; the state goes
// back to its pool after the call.  False at the first failure.
template <class Visit>
bool forEachRegionState(System& system, Visit visit)
{
    for (int ix = 0; ix <= 5; ++ix)
        for (int iy = 0; iy <= 5; ++iy)
            for (int shape = 0; shape < 6; ++shape)
                for (int a = 0; a < 3; ++a) {
                    SCOPED_TRACE("region " + std::to_string(ix) + " " + std::to_string(iy) + " " +
                                 std::to_string(shape) + " a " + std::to_string(a));
                    PooledState s(system.getInitialState());
                    zone_init(s.get()->zone->raw(), 3);
                    EXPECT_TRUE(makeRegion(s.get()->zone, Region{ix, iy, shape}));
                    s.get()->getIntegers()[0] = a;
                    visit(s.get());
                    if (::testing::Test::HasFailure())
                        return false;
                }
    return true;
}

TEST_F(TCTLTest, NegationAndNormalFormAgreeWithFilteringOnRegions)
{
    std::mt19937 random(5);
    auto atom = [&]() -> TCTLHandle {
        if (random() % 4 == 0) {
            const int k = static_cast<int>(random() % 3);
            return TCTLHandle(
                new TCTLExpressionAdaptor(function([k](PublicState* p) { return p->getIntegers()[0] == k ? 1 : 0; })));
        }
        int i = static_cast<int>(random() % 3);
        int j = static_cast<int>(random() % 3);
        if (i == j)
            j = (i + 1) % 3;
        return clockExpr(i, j, static_cast<int>(random() % 11) - 5, (random() & 1) != 0);
    };
    std::function<TCTLHandle(int)> formula = [&](int depth) -> TCTLHandle {
        const unsigned pick = depth == 0 ? 0 : random() % 4;
        if (pick == 0)
            return atom();
        TCTLHandle l = formula(depth - 1);
        TCTLHandle r = formula(depth - 1);
        if (pick == 1)
            return TCTLHandle(new OrExpr(l, r));
        if (pick == 2)
            return TCTLHandle(new AndExpr(l, r));
        return conjunction(l, r);
    };
    // Whether f keeps region r of s, checking that what it keeps is r.
    auto keeps = [&](const TCTLHandle& f, GlobalState* s) {
        std::list<GlobalState*> list{s->clone()};
        f->filter(list);
        bool kept = false;
        for (GlobalState* part : list) {
            EXPECT_EQ(region::relation(part->zone, s->zone), ZoneRelation::Equal);
            kept = true;
            part->release();
        }
        EXPECT_LE(list.size(), 1u);
        return kept;
    };
    int holds = 0;
    int fails = 0;
    for (int round = 0; round < 60; ++round) {
        TCTLHandle f = formula(3);
        TCTLHandle n = f->negate();
        TCTLDisjuncts dnf;
        f->toDNF(dnf);
        SCOPED_TRACE("round " + std::to_string(round));
        const bool clean = forEachRegionState(*system, [&](GlobalState* s) {
            const bool inF = keeps(f, s);
            const bool inNot = keeps(n, s);
            EXPECT_NE(inF, inNot);
            bool inDnf = false;
            for (const auto& conjunct : dnf) {
                GlobalState* c = s->clone();
                bool all = true;
                for (const TCTLHandle& member : conjunct)
                    all = all && member->evaluate(c);
                c->release();
                inDnf = inDnf || all;
            }
            EXPECT_EQ(inDnf, inF);
            (inF ? holds : fails)++;
        });
        if (!clean)
            return;
    }
    EXPECT_GT(holds, 1000);
    EXPECT_GT(fails, 1000);
}

// The ordered normal form, each disjunct tested conjunct by conjunct in its
// order, raises an error exactly where the formula evaluated region by
// region with its own connectives does (a conjunction's right operand only
// where its left holds, a disjunction's only where its left fails, a clock
// conjunction's constraints one by one), and holds where it holds; so do
// the negations, which keep the order.  The plain form, tested the same
// way, raises too wherever the formula does: what it drops as never holding
// has no conjunct that may raise before its contradiction.  Atoms raise for
// some values of the integer: adaptors, and clock constraints through their
// bounds.
TEST_F(TCTLTest, OrderedNormalFormRaisesWhereTheFormulaDoes)
{
    std::mt19937 random(11);
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    auto raisingAt = [](int k, int32_t value) {
        return function([k, value](PublicState* p) -> int32_t {
            if (p->getIntegers()[0] == k)
                throw CannotEvaluateExpression("Division by zero at line %d", 1);
            return value;
        });
    };
    std::function<TCTLHandle()> atom = [&]() -> TCTLHandle {
        const int kind = pick(5);
        if (kind == 4)
            // A conjunction of clock comparisons: one formula.
            return conjunction(clockExpr(pick(2) + 1, 0, pick(6), pick(2) != 0), atom());
        if (kind == 0) {
            const int k = pick(3);
            return TCTLHandle(
                new TCTLExpressionAdaptor(function([k](PublicState* p) { return p->getIntegers()[0] == k ? 1 : 0; })));
        }
        if (kind == 1)
            return TCTLHandle(new TCTLExpressionAdaptor(raisingAt(pick(3), pick(2))));
        const int i = pick(3);
        const int j = (i + 1 + pick(2)) % 3;
        const int bound = pick(11) - 5;
        const bool strict = pick(2) != 0;
        if (kind == 2)
            return clockExpr(i, j, bound, strict);
        return TCTLHandle(new ClockExpr(
            ClockConstraint(constant(i), constant(j), raisingAt(pick(3), bound), strict, {i}, {j}, bound, bound)));
    };
    std::function<TCTLHandle(int)> formula = [&](int depth) -> TCTLHandle {
        const int kind = depth == 0 ? 0 : pick(5);
        if (kind == 0)
            return atom();
        if (kind == 1)
            return formula(depth - 1)->negate();
        TCTLHandle l = formula(depth - 1);
        TCTLHandle r = formula(depth - 1);
        if (kind == 2)
            return TCTLHandle(new OrExpr(l, r));
        if (kind == 3)
            return TCTLHandle(new AndExpr(l, r));
        return conjunction(l, r);
    };
    enum Value { False, True, Raises };
    // The formula on the region of s, connective by connective.
    std::function<Value(TCTLExpression*, GlobalState*)> value = [&](TCTLExpression* f, GlobalState* s) -> Value {
        if (auto* both = dynamic_cast<AndExpr*>(f)) {
            const Value l = value(both->left.get(), s);
            return l != True ? l : value(both->right.get(), s);
        }
        if (auto* either = dynamic_cast<OrExpr*>(f)) {
            const Value l = value(either->left.get(), s);
            return l != False ? l : value(either->right.get(), s);
        }
        if (auto* clock = dynamic_cast<ClockExpr*>(f)) {
            Zone* z = region::clone(s->zone);
            Value v = True;
            for (const ClockConstraint& c : clock->constraints) {
                int32_t bound = 0;
                try {
                    bound = c.bound->evaluate(s);
                } catch (const CannotEvaluateExpression&) {
                    v = Raises;
                    break;
                }
                if (!region::constrain(z, c.clockI->evaluate(s), c.clockJ->evaluate(s), bound, c.strict)) {
                    v = False;
                    break;
                }
            }
            region::free(z);
            return v;
        }
        try {
            return f->evaluate(s) ? True : False;
        } catch (const CannotEvaluateExpression&) {
            return Raises;
        }
    };
    // The ordered form on the region of s.
    auto ordered = [&](const TCTLDisjuncts& form, GlobalState* s) {
        Value v = False;
        for (const std::vector<TCTLHandle>& d : form) {
            GlobalState* c = s->clone();
            bool all = true;
            try {
                for (size_t k = 0; all && k < d.size(); ++k)
                    all = d[k]->evaluate(c);
            } catch (const CannotEvaluateExpression&) {
                v = Raises;
                all = false;
            }
            c->release();
            if (all && v == False)
                v = True;
        }
        return v;
    };
    int counts[3] = {0, 0, 0};
    for (int round = 0; round < 60; ++round) {
        TCTLHandle f = formula(3);
        TCTLHandle n = f->negate();
        TCTLDisjuncts form;
        TCTLDisjuncts negatedForm;
        TCTLDisjuncts plain;
        TCTLDisjuncts negatedPlain;
        ASSERT_TRUE(guardedNormalForm(*f, form, 4096));
        ASSERT_TRUE(guardedNormalForm(*n, negatedForm, 4096));
        ASSERT_TRUE(normalForm(*f, plain, 4096));
        ASSERT_TRUE(normalForm(*n, negatedPlain, 4096));
        SCOPED_TRACE("round " + std::to_string(round));
        const bool clean = forEachRegionState(*system, [&](GlobalState* s) {
            const Value expected = value(f.get(), s);
            const Value negated = value(n.get(), s);
            EXPECT_EQ(negated, expected == Raises ? Raises : expected == True ? False : True);
            EXPECT_EQ(ordered(form, s), expected);
            EXPECT_EQ(ordered(negatedForm, s), negated);
            if (expected == Raises) {
                EXPECT_EQ(ordered(plain, s), Raises);
                EXPECT_EQ(ordered(negatedPlain, s), Raises);
            }
            ++counts[expected];
        });
        if (!clean)
            return;
    }
    for (int count : counts)
        EXPECT_GT(count, 1000);
}

// Too large a form is refused, not cut.
TEST_F(TCTLTest, OrderedNormalFormRefusesWhatIsTooLarge)
{
    // (a1 || b1) && (a2 || b2) && ...: 2^k disjuncts.
    TCTLHandle f;
    for (int k = 0; k < 6; ++k) {
        TCTLHandle pair(new OrExpr(clockExpr(1, 0, k, false), clockExpr(2, 0, k, false)));
        f = f ? TCTLHandle(new AndExpr(f, pair)) : pair;
    }
    TCTLDisjuncts form;
    EXPECT_TRUE(guardedNormalForm(*f, form, 64));
    EXPECT_EQ(form.size(), 64u);
    EXPECT_FALSE(guardedNormalForm(*f, form, 63));
    EXPECT_TRUE(form.empty());
}

class FormulaWalk : public TCTLVisitor
{
public:
    void visitClockExpr(ClockExpr*) override { text += "c "; }
    void visitAndExpr(AndExpr*) override { text += "and "; }
    void visitOrExpr(OrExpr*) override { text += "or "; }
    void visitTCTLExpressionAdaptor(TCTLExpressionAdaptor*) override { text += "a "; }
    std::string text;
};

TEST_F(TCTLTest, VisitorsSeeOperandsFirst)
{
    TCTLHandle f(new OrExpr(
        TCTLHandle(new AndExpr(clockExpr(1, 0, 1, false), TCTLHandle(new TCTLExpressionAdaptor(constant(1))))),
        clockExpr(2, 0, 1, false)));
    FormulaWalk w;
    f->accept(w);
    EXPECT_EQ(w.text, "c a and c or ");
}

// A visitor that only counts.
class CountingWalk : public TCTLVisitor
{
public:
    void visitClockExpr(ClockExpr*) override { ++leaves; }
    void visitTCTLExpressionAdaptor(TCTLExpressionAdaptor*) override { ++leaves; }
    void visitAndExpr(AndExpr*) override { ++connectives; }
    void visitOrExpr(OrExpr*) override { ++connectives; }
    size_t leaves = 0;
    size_t connectives = 0;
};

// A predicate that holds, required at a location of process 0.
TCTLHandle at(int location)
{
    auto* p = new TCTLExpressionAdaptor(constant(1));
    TCTLHandle h(p);
    p->whereTrue.push_back({0, location});
    return h;
}

// A property as long as a client may send: every walk over it (the visitor,
// printing, negation, evaluation, filtering, the normal form and the
// destructor) goes along its chains without recursion.
TEST_F(TCTLTest, LongChainsAreWalkedWithoutRecursion)
{
    const size_t n = 100000;
    for (bool conjunctive : {true, false}) {
        SCOPED_TRACE(conjunctive);
        TCTLHandle f(new TCTLExpressionAdaptor(constant(1)));
        for (size_t k = 0; k < n; ++k) {
            TCTLHandle c = clockExpr(1, 0, 5, false);
            f = conjunctive ? TCTLHandle(new AndExpr(f, c)) : TCTLHandle(new OrExpr(f, c));
        }
        CountingWalk walk;
        f->accept(walk);
        EXPECT_EQ(walk.leaves, n + 1);
        EXPECT_EQ(walk.connectives, n);
        std::ostringstream text;
        text << *f;
        EXPECT_EQ(text.str().size(), n * (conjunctive ? 7 : 6));

        TCTLDisjuncts form;
        ASSERT_TRUE(normalForm(*f, form, SIZE_MAX));
        EXPECT_EQ(form.size(), conjunctive ? 1 : n + 1);
        EXPECT_EQ(form.front().size(), conjunctive ? n + 1 : 1);
        // Past the limit the form is not built.
        EXPECT_EQ(normalForm(*f, form, 4096), conjunctive);

        GlobalState* s = fresh();
        std::list<GlobalState*> states{s->clone()};
        if (conjunctive) {
            EXPECT_TRUE(f->evaluate(s));
        }
        f->filter(states);
        EXPECT_EQ(states.size(), 1u);
        release(states);
        s->release();

        TCTLHandle negation = f->negate();
        EXPECT_EQ(negation->getKind(), conjunctive ? TCTL_OR : TCTL_AND);
        CountingWalk negated;
        negation->accept(negated);
        EXPECT_EQ(negated.leaves, n + 1);
    }
}

// A predicate over code the normal form cannot see into: it may raise.
TCTLHandle opaque(std::vector<LocationCondition> whereTrue = {})
{
    auto* p = new TCTLExpressionAdaptor(function([](PublicState*) { return 1; }));
    TCTLHandle h(p);
    p->whereTrue = std::move(whereTrue);
    return h;
}

TEST_F(TCTLTest, NormalFormDropsConjunctionsThatNeverHold)
{
    // (x < 1 || x > 2) && (x < 1 || x > 2): two of the four hold somewhere.
    TCTLHandle below = clockExpr(1, 0, 1, true);
    TCTLHandle above = clockExpr(0, 1, -2, true);
    TCTLHandle pair(new OrExpr(below, above));
    TCTLHandle twice(new AndExpr(pair, pair));
    TCTLDisjuncts form;
    ASSERT_TRUE(normalForm(*twice, form, SIZE_MAX));
    ASSERT_EQ(form.size(), 2u);
    EXPECT_EQ(form[0][0].get(), below.get());
    EXPECT_EQ(form[0][1].get(), below.get());
    EXPECT_EQ(form[1][0].get(), above.get());
    // toDNF is the same form.
    TCTLDisjuncts same;
    twice->toDNF(same);
    EXPECT_EQ(same, form);

    // 24 such pairs stay two disjuncts all the way.
    TCTLHandle many = pair;
    for (int k = 1; k < 24; ++k)
        many = TCTLHandle(new AndExpr(many, pair));
    ASSERT_TRUE(normalForm(*many, form, 2));
    EXPECT_EQ(form.size(), 2u);

    struct Case
    {
        const char* name;
        TCTLHandle formula;
        size_t disjuncts;
    };
    const std::vector<Case> cases = {
        // One process at two locations.
        {"locations", TCTLHandle(new AndExpr(TCTLHandle(new OrExpr(at(0), at(1))), at(1))), 1},
        // x - y <= 2 and y - x < -2.
        {"difference", TCTLHandle(new AndExpr(clockExpr(1, 2, 2, false), clockExpr(2, 1, -2, true))), 0},
        // x <= 2 and y - x < -2 may hold together.
        {"no contradiction", TCTLHandle(new AndExpr(clockExpr(1, 0, 2, false), clockExpr(2, 1, -2, true))), 1},
        // No clock is negative: x < 0.
        {"negative", TCTLHandle(new AndExpr(at(0), clockExpr(1, 0, 0, true))), 0},
        // x <= 0 holds at 0.
        {"zero", TCTLHandle(new AndExpr(at(0), clockExpr(1, 0, 0, false))), 1},
        // A conjunct that may raise before the contradiction keeps the
        // conjunction: where it is evaluated it may raise.
        {"raising, then x < 0", TCTLHandle(new AndExpr(opaque(), clockExpr(1, 0, 0, true))), 1},
        {"x < 0, then raising", TCTLHandle(new AndExpr(clockExpr(1, 0, 0, true), opaque())), 0},
        // The raising conjunct is the right part of the inner conjunction:
        // the contradiction of x > 1 and x < 1 comes after it.
        {"x > 1, raising, then x < 1",
         TCTLHandle(
             new AndExpr(TCTLHandle(new AndExpr(clockExpr(0, 1, -1, true), opaque())), clockExpr(1, 0, 1, true))),
         1},
        {"raising at two locations", opaque({{0, 0}, {0, 1}}), 1},
        {"raising left of two locations", TCTLHandle(new AndExpr(opaque(), TCTLHandle(new AndExpr(at(0), at(1))))), 1},
        {"raising beside two locations", TCTLHandle(new OrExpr(opaque(), TCTLHandle(new AndExpr(at(0), at(1))))), 1},
        {"a bound that may raise, then x < 0",
         TCTLHandle(new AndExpr(
             TCTLHandle(new ClockExpr(ClockConstraint(constant(1), constant(0),
                                                      function([](PublicState*) { return 5; }), false, {1}, {}, 5, 5))),
             clockExpr(1, 0, 0, true))),
         1},
        {"a constant bound, then x < 0", TCTLHandle(new AndExpr(clockExpr(1, 0, 5, false), clockExpr(1, 0, 0, true))),
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(normalForm(*c.formula, form, SIZE_MAX));
        EXPECT_EQ(form.size(), c.disjuncts);
    }

    // Thirteen pairs over two clocks that do not contradict: 8192 disjuncts.
    TCTLHandle wide(new OrExpr(clockExpr(1, 0, 1, true), clockExpr(2, 0, 1, true)));
    TCTLHandle product = wide;
    for (int k = 1; k < 13; ++k)
        product = TCTLHandle(new AndExpr(product, wide));
    EXPECT_FALSE(normalForm(*product, form, 4096));
    EXPECT_TRUE(form.empty());
    EXPECT_TRUE(normalForm(*product, form, 8192));
    EXPECT_EQ(form.size(), 8192u);
}

// The pruned form against the plain cross product on random formulas:
// what it keeps comes in the product's order, and what it drops holds on
// no state of either location with clocks on a grid of values.
TEST_F(TCTLTest, NormalFormKeepsTheProductOrderAndDropsOnlyWhatNeverHolds)
{
    std::mt19937 rng(31);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    std::function<TCTLHandle(int)> random = [&](int depth) -> TCTLHandle {
        const int k = depth == 0 ? 0 : pick(3);
        if (k == 0) {
            if (pick(3) == 0)
                return at(pick(2));
            const int clock = 1 + pick(2);
            const int other = pick(3) == 0 ? 3 - clock : 0;
            return pick(2) == 0 ? clockExpr(clock, other, pick(4) - 1, pick(2) == 0)
                                : clockExpr(other, clock, -pick(4), pick(2) == 0);
        }
        TCTLHandle l = random(depth - 1);
        TCTLHandle r = random(depth - 1);
        return k == 1 ? TCTLHandle(new AndExpr(l, r)) : TCTLHandle(new OrExpr(l, r));
    };
    // The plain product of the form's definition.
    std::function<TCTLDisjuncts(TCTLExpression*)> product = [&](TCTLExpression* e) {
        TCTLDisjuncts out;
        if (auto* a = dynamic_cast<AndExpr*>(e)) {
            for (const auto& p : product(a->left.get()))
                for (const auto& q : product(a->right.get())) {
                    std::vector<TCTLHandle> both(p);
                    both.insert(both.end(), q.begin(), q.end());
                    out.push_back(both);
                }
        } else if (auto* o = dynamic_cast<OrExpr*>(e)) {
            out = product(o->left.get());
            for (const auto& q : product(o->right.get()))
                out.push_back(q);
        } else
            out.push_back({TCTLHandle(e)});
        return out;
    };
    auto holdsSomewhere = [&](const std::vector<TCTLHandle>& d) {
        for (int location = 0; location < 2; ++location)
            for (int x = 0; x <= 12; ++x)
                for (int y = 0; y <= 12; ++y) {
                    bool all = true;
                    for (const TCTLHandle& c : d) {
                        if (auto* p = dynamic_cast<TCTLExpressionAdaptor*>(c.get())) {
                            all = all && p->whereTrue.front().location == location;
                            continue;
                        }
                        for (const ClockConstraint& k : static_cast<ClockExpr*>(c.get())->constraints) {
                            // Values in half units: x and y on a grid of 0.5.
                            const int v[3] = {0, x, y};
                            const int diff = v[k.clocksI.empty() ? 0 : *k.clocksI.begin()] -
                                             v[k.clocksJ.empty() ? 0 : *k.clocksJ.begin()];
                            const int bound = 2 * k.boundLower;
                            all = all && (k.strict ? diff < bound : diff <= bound);
                        }
                    }
                    if (all)
                        return true;
                }
        return false;
    };
    for (int round = 0; round < 300; ++round) {
        TCTLHandle f = random(4);
        const TCTLDisjuncts all = product(f.get());
        TCTLDisjuncts form;
        ASSERT_TRUE(normalForm(*f, form, SIZE_MAX));
        size_t next = 0;
        for (const auto& d : all) {
            if (next < form.size() && form[next] == d) {
                ++next;
                continue;
            }
            EXPECT_FALSE(holdsSomewhere(d)) << "round " << round;
        }
        EXPECT_EQ(next, form.size()) << "round " << round;
    }
}

}  // namespace
