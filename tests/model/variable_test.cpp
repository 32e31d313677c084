/*
 * Exercises VariableTable and its Variable kinds: clocks, bounded integers, meta and static
 * variables, constants and locations. Each kind reads and writes through a state, with clocks
 * writing the zone and integers writing the state's integer array. Range checks make a refused
 * write return false and leave the value as it was, while kinds that cannot be written throw Bug.
 * Variables added under a parent form a tree whose lookup lets an inner binding hide an outer one
 * of the same symbol.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "model/errors.h"
#include "model/variable.h"
#include "model_fixture.h"
#include "modellang/symbols.h"

namespace {

class VariableTest : public SystemTest
{
protected:
    void SetUp() override
    {
        SystemTest::SetUp();
        scope = KLOB::ScopeHandle::createScope();
        table = ObjectHandle<VariableTable>(new VariableTable());
        state = system->getInitialState();
        state->delay();
    }
    void TearDown() override
    {
        state->release();
        table.reset();
        SystemTest::TearDown();
    }
    KLOB::SymbolHandle symbol(const std::string& name)
    {
        // Every test symbol has the int base type and is added to the one scope created in SetUp.
        return scope.addSymbol(name, KLOB::TypeHandle::intBase(), nullptr);
    }

    KLOB::ScopeHandle scope;
    ObjectHandle<VariableTable> table;
    GlobalState* state = nullptr;
};

TEST_F(VariableTest, ClockAssignmentsRefuseNegativeAndHugeValues)
{
    Variable* x = table->addClock(nullptr, KLOB::SymbolHandle(), 1);
    EXPECT_EQ(x->getName(), "x");
    EXPECT_EQ(x->getValue(nullptr), 1);
    const int32_t before = state->zone->at(1, 0);
    // A negative clock value is refused with false.
    EXPECT_FALSE(x->setValue(state, -1));
    // No bound encoding: an error naming the value, the zone untouched.
    EXPECT_THROW(x->setValue(state, 0x40000000), BoundOutOfRange);
    // 0x3fffffff would be stored as 2*0x3fffffff+1 = 0x7fffffff, INT32_MAX, so it is refused
    // together with larger values.
    EXPECT_THROW(x->setValue(state, 0x3fffffff), BoundOutOfRange);
    EXPECT_EQ(state->zone->at(1, 0), before);
    EXPECT_TRUE(x->setValue(state, 0));
    // Setting x to 0 fixes both directions: x <= 0 and -x <= 0, each stored as 2*0+1 = 1.
    EXPECT_EQ(state->zone->at(1, 0), 1);
    EXPECT_EQ(state->zone->at(0, 1), 1);
    EXPECT_TRUE(x->setValue(state, 0x3ffffffe));
    // The largest accepted value 0x3ffffffe is stored as 2*0x3ffffffe+1 = 0x7ffffffd.
    EXPECT_EQ(state->zone->at(1, 0), 0x7ffffffd);
}

TEST_F(VariableTest, IntegerAndMetaWritesStayInRange)
{
    Variable* a = table->addRegular(nullptr, symbol("a"), 0);
    Variable* m = table->addMeta(nullptr, symbol("m"), 0);
    struct Case
    {
        Variable* v;
        int32_t value;
        bool ok;
    };
    // These cases pin a to 0..10 and m to 0..100; each refused write must leave the previous
    // value.
    const Case cases[] = {
        {a, 11, false}, {a, 10, true}, {a, -1, false}, {a, 0, true}, {m, 101, false}, {m, 100, true}, {m, 0, true},
    };
    for (const Case& c : cases) {
        const int32_t old = c.v->getValue(state);
        EXPECT_EQ(c.v->setValue(state, c.value), c.ok) << c.v->getName() << " " << c.value;
        EXPECT_EQ(c.v->getValue(state), c.ok ? c.value : old);
    }
    ASSERT_TRUE(a->setValue(state, 10));
    // An increment that would leave the range is refused and the value stays 10; decrementing by 4
    // gives 6 in integer position 0.
    EXPECT_FALSE(a->increment(state, 1));
    EXPECT_EQ(a->getValue(state), 10);
    EXPECT_TRUE(a->increment(state, -4));
    EXPECT_EQ(state->getIntegers()[0], 6);
    EXPECT_EQ(a->getName(), "a");
    EXPECT_EQ(m->getName(), "m");

    Variable* s = table->addStatic(nullptr, symbol("s"), "s", INT32_MIN, INT32_MAX);
    ASSERT_TRUE(s->setValue(state, INT32_MAX));
    // The sum wraps as v = v + 1 does; the full range takes it.
    EXPECT_TRUE(s->increment(state, 1));
    EXPECT_EQ(s->getValue(nullptr), INT32_MIN);
    // INT32_MIN plus INT32_MIN wraps to 0 in the same way, and a static value reads without a
    // state.
    EXPECT_TRUE(s->increment(state, INT32_MIN));
    EXPECT_EQ(s->getValue(nullptr), 0);
}

TEST_F(VariableTest, KindsWithoutAValueOrWithoutWritesAreBugs)
{
    Variable* base = table->add(nullptr, new Variable(KLOB::SymbolHandle()));
    Variable* c = table->addConstant(nullptr, symbol("N"), 5);
    Variable* l = table->addLocation(nullptr, symbol("P.A"), 0, process->locations[0]);
    EXPECT_EQ(c->getValue(nullptr), 5);
    // A location variable reads 1 while its process is at that location and 0 once the process
    // moves to location B; its name is the part after the process prefix.
    EXPECT_EQ(l->getValue(state), 1);
    EXPECT_EQ(l->getName(), "A");
    state->setLocation(0, process->locations[1]);
    EXPECT_EQ(l->getValue(state), 0);
    struct Case
    {
        std::function<void()> call;
        const char* message;
    };
    const Case cases[] = {
        {[&] { base->getValue(state); }, "Variable::getValue() should never be called."},
        {[&] { base->setValue(state, 1); }, "Variable::setValue() should never be called."},
        {[&] { c->setValue(state, 1); }, "Variable::setValue() should never be called."},
        {[&] { l->setValue(state, 1); }, "Variable::setValue() should never be called."},
    };
    for (const Case& k : cases) {
        try {
            k.call();
            ADD_FAILURE() << k.message;
        } catch (const Bug& e) {
            EXPECT_STREQ(e.what(), k.message);
        }
    }
    std::ostringstream out;
    table->print(out);
    // The table prints each variable as its index and text, with the base variable's text empty.
    EXPECT_EQ(out.str(), "0: \n1: const N = 5\n2: A\n");
}

TEST_F(VariableTest, ChildrenAndScopedLookup)
{
    KLOB::SymbolHandle shared = symbol("v");
    Variable* global = table->addConstant(nullptr, KLOB::SymbolHandle(), 0);
    Variable* outer = table->addStatic(global, shared, "outer", 0, 1);
    Variable* proc = table->addConstant(global, symbol("P"), 0);
    // Lookup climbs to the parent when the variable's own children lack the symbol; once proc has
    // its own binding it hides the global one.
    EXPECT_EQ(proc->lookup(shared), outer);
    Variable* inner = table->addStatic(proc, shared, "inner", 0, 1);
    EXPECT_EQ(proc->lookup(shared), inner);
    EXPECT_EQ(global->lookup(shared), outer);
    EXPECT_EQ(inner->lookup(symbol("unknown")), nullptr);

    EXPECT_EQ(inner->getChild(0), nullptr);
    // inner is a child of proc, so global keeps only outer and proc; indices outside 0..1,
    // including -1, give null.
    EXPECT_EQ(global->getChildCount(), 2);
    EXPECT_EQ(global->getChild(0), outer);
    EXPECT_EQ(global->getChild(1), proc);
    EXPECT_EQ(global->getChild(2), nullptr);
    EXPECT_EQ(global->getChild(-1), nullptr);
    EXPECT_EQ(outer->nextSibling, proc);
    EXPECT_EQ(inner->parent, proc);
    // Indices follow the order of addition: global 0, outer 1, proc 2, inner 3.
    EXPECT_EQ(inner->index, 3);
}

TEST_F(VariableTest, SetsMapToClocksAndIntegerPositions)
{
    Variable* x = table->addClock(nullptr, symbol("x"), 1);
    Variable* y = table->addClock(nullptr, symbol("y"), 2);
    Variable* a = table->addRegular(nullptr, symbol("a"), 0);
    Variable* b = table->addRegular(nullptr, symbol("b"), 1);
    Variable* m = table->addMeta(nullptr, symbol("m"), 0);
    VariableSet set{m, b, y, a, x};
    EXPECT_EQ(VariableTable::getClockIndices(set), (std::set<int>{1, 2}));
    // Only the regular variable b counts: the meta variable m adds no integer position.
    EXPECT_EQ(VariableTable::getIntegerPositions({m, b}), (std::set<int>{1}));
    std::ostringstream out;
    VariableTable::print(out, set);
    // Printing follows the order the variables were added rather than the initializer order.
    EXPECT_EQ(out.str(), "x y a b m ");
    table->clear();
    EXPECT_EQ(table->size(), 0);
}

}  // namespace
