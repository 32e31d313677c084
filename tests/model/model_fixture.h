#ifndef TESTS_MODEL_MODEL_FIXTURE_H
#define TESTS_MODEL_MODEL_FIXTURE_H

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "model/expression.h"
#include "model/location.h"
#include "model/process.h"
#include "model/system.h"
#include "model/state.h"
#include "model/tables.h"
#include "model/tctl.h"

// Every test of the compiled model starts and ends with empty tables.
class ModelTest : public ::testing::Test
{
protected:
    void SetUp() override { clearTables(); }
    void TearDown() override
    {
        clearTables();
        GlobalState::setCostFunction(nullptr);
    }
    static void clearTables() { clearModelTables(); }
    // The reference clock and the named clocks.
    static void addClocks(const std::vector<std::string>& names)
    {
        ClockInfo::addClock("t(0)");
        for (const std::string& name : names)
            ClockInfo::addClock(name);
    }
};

// A location of a system built by hand.
struct HandLocation
{
    HandLocation(std::string name, bool committed = false, bool urgent = false, TCTLHandle invariant = TCTLHandle())
        : name(std::move(name)), committed(committed), urgent(urgent), invariant(std::move(invariant))
    {}
    HandLocation(const char* name) : HandLocation(std::string(name)) {}
    std::string name;
    bool committed;
    bool urgent;
    TCTLHandle invariant;
};

// A system of one process per entry of locations, its first location
// initial; process p is named names[p], or "P" and its number when names is
// shorter.  The processes are left in processes, not yet set in the system,
// so that edges can be added first.
inline ObjectHandle<System> buildByHand(const std::vector<std::vector<HandLocation>>& locations,
                                        std::vector<ObjectHandle<Process>>& processes,
                                        const std::vector<std::string>& names = {})
{
    unsigned total = 0;
    for (const auto& process : locations)
        total += static_cast<unsigned>(process.size());
    ObjectHandle<System> system(new System(static_cast<int>(locations.size()), total));
    for (size_t p = 0; p < locations.size(); ++p) {
        const std::string name = p < names.size() ? names[p] : "P" + std::to_string(p);
        ObjectHandle<Process> process(new Process(static_cast<int>(locations[p].size()), name));
        for (size_t n = 0; n < locations[p].size(); ++n) {
            const HandLocation& loc = locations[p][n];
            ControlState* l =
                system->locations.add(static_cast<int>(p), static_cast<int>(n), loc.name, loc.committed, loc.urgent);
            if (loc.invariant)
                l->setInvariant(loc.invariant, loc.name + " invariant");
            process->setLocation(static_cast<int>(n), l);
        }
        process->initial = process->locations[0];
        processes.push_back(process);
    }
    return system;
}

// As buildByHand, the processes set in the system at once: for processes
// that take no edges.
inline ObjectHandle<System> buildAndSetByHand(const std::vector<std::vector<HandLocation>>& locations,
                                              std::vector<ObjectHandle<Process>>& processes)
{
    ObjectHandle<System> system = buildByHand(locations, processes);
    for (size_t p = 0; p < locations.size(); ++p)
        system->setProcess(static_cast<int>(p), processes[p]);
    return system;
}

// Every process of s in one of its locations, drawn at random.
inline void setRandomLocations(GlobalState* s, const std::vector<ObjectHandle<Process>>& processes,
                               std::mt19937& random)
{
    for (size_t p = 0; p < processes.size(); ++p) {
        const Process* process = processes[p].get();
        const int k = std::uniform_int_distribution<int>(0, process->getLocationCount() - 1)(random);
        s->setLocation(static_cast<int>(p), process->locations[static_cast<size_t>(k)]);
    }
}

// One process P over the named locations, set in its system at once.
inline ObjectHandle<System> buildOneProcess(const std::vector<HandLocation>& locations, ObjectHandle<Process>& process)
{
    std::vector<ObjectHandle<Process>> made;
    ObjectHandle<System> system = buildByHand({locations}, made, {"P"});
    process = made[0];
    system->setProcess(0, process);
    return system;
}

// One process P with locations A and B, clocks x and y, integers a (0..10,
// initially 3) and b (-5..5, initially -2) and a meta variable m.
class SystemTest : public ModelTest
{
protected:
    void SetUp() override
    {
        ModelTest::SetUp();
        addClocks({"x", "y"});
        VariableInfo::integers().add("a", 0, 10, 3);
        VariableInfo::integers().add("b", -5, 5, -2);
        VariableInfo::metas().add("m", 0, 100, 7);
        system = buildOneProcess({"A", "B"}, process);
    }
    void TearDown() override
    {
        process.reset();
        system.reset();
        ModelTest::TearDown();
    }

    ObjectHandle<System> system;
    ObjectHandle<Process> process;
};

// An expression computed by a test function.
class FunctionExpression : public Expression
{
public:
    explicit FunctionExpression(std::function<int32_t(PublicState*)> f) : f(std::move(f)) {}
    void accept(ExpressionVisitor& visitor) override { visitor.visitOther(this); }
    int32_t evaluate(PublicState* state) override { return f(state); }
    std::function<int32_t(PublicState*)> f;
};

inline ObjectHandle<Expression> constant(int32_t value)
{
    return ObjectHandle<Expression>(new Constant(value));
}

inline ObjectHandle<Expression> function(std::function<int32_t(PublicState*)> f)
{
    return ObjectHandle<Expression>(new FunctionExpression(std::move(f)));
}

// x_i - x_j < bound (strict) or <= bound, over constant clocks.
inline ClockConstraint clockConstraint(int i, int j, int bound, bool strict)
{
    std::set<int32_t> ci;
    std::set<int32_t> cj;
    if (i != 0)
        ci.insert(i);
    if (j != 0)
        cj.insert(j);
    return ClockConstraint(constant(i), constant(j), constant(bound), strict, ci, cj, bound, bound);
}

inline TCTLHandle clockExpr(int i, int j, int bound, bool strict)
{
    return TCTLHandle(new ClockExpr(clockConstraint(i, j, bound, strict)));
}

#endif
