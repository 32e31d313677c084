/*
 * Tests that CommonBuilder turns a type-checked model into runtime tables (clocks, channels,
 * integer ranges, metas), into processes with locations and invariants, and into transitions with
 * guards, synchronisations, updates and read/written sets. Each test compiles model text through
 * the fixture, which resets the tables and rebuilds the builder and system, then inspects the
 * built objects and evaluates them on states from the system's pool. Several tests compile the
 * same text with folding off and then on, and require identical answers and error messages on the
 * same states. They also check which folded classes the builder chose: Constant, FixedAssignments,
 * FixedComparison, FixedGuard or ProgramExpression.
 */
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "model/commonbuilder.h"
#include "model/errors.h"
#include "model/expression.h"
#include "model/location.h"
#include "model/process.h"
#include "model/program.h"
#include "model/region.h"
#include "model/system.h"
#include "model/tables.h"
#include "model/tctl.h"
#include "model/transition.h"
#include "compiled_model.h"

namespace {

// Two processes of one template with reference, constant and value
// parameters, channels of every kind and locations of every kind.
const char* const network = "chan c[3]; urgent chan u; broadcast chan bc;\n"
                            "int[0,5] g; meta int m; int[0,5] i;\n"
                            "clock x;\n"
                            "process T(int &r, const int K, const int &lit, int w) {\n"
                            "  clock y; int[0,K] v;\n"
                            "  state A { y <= 5 }, B, C;\n"
                            "  commit B; urgent C;\n"
                            "  init A;\n"
                            "  trans A -> B { guard y >= 2 && v == 0; sync c[1]!; assign v = 1, y = 0; },\n"
                            "        B -> C { sync c[K]?; assign r = lit; },\n"
                            "        C -> A { };\n"
                            "}\n"
                            "P = T(g, 1, 4, 3); Q = T(i, 2, 3, 1);\n"
                            "system P, Q;\n";

// Adds to the compiled-model fixture a lookup of integer state variables and a compile that sets
// folding for one build.
class CommonBuilderTest : public CompiledModelTest
{
protected:
    // Gives the index in the integer table, negative when the name is not an integer state
    // variable; the tests rely on this for constants, references and metas.
    int position(const std::string& name) const { return VariableInfo::integers().find(name); }
    // Compiles text with folding on or off, and turns folding on again.
    bool compileFolded(const char* text, bool folding)
    {
        // The default is read by the build inside compile, so it must be set before compile and
        // cannot be set afterwards.
        setFoldingByDefault(folding);
        const bool compiled = compile(text);
        // Restored even when compile failed, because compile reports failure by returning false
        // rather than by leaving the test.
        setFoldingByDefault(true);
        return compiled;
    }
};

TEST_F(CommonBuilderTest, TablesHoldEveryDeclaredName)
{
    // Stops the test here, because every table below would be empty after a failed build.
    ASSERT_TRUE(compile(network));
    std::vector<std::string> clocks;
    for (int k = 0; k < ClockInfo::size(); ++k)
        clocks.push_back(ClockInfo::at(k).name);
    // Index 0 holds the reference clock, then the global clocks, then each process's local clocks
    // in system order, with names qualified by the process.
    EXPECT_EQ(clocks, (std::vector<std::string>{"t(0)", "x", "P.y", "Q.y"}));

    struct Channel
    {
        const char* name;
        int id;
        bool urgent;
        bool broadcast;
    };
    // Channel ids start at 1, and array elements take consecutive ids in index order; the edge
    // tests show that 0 stands for no synchronisation.
    const std::vector<Channel> channels = {
        {"c[0]", 1, false, false}, {"c[1]", 2, false, false}, {"c[2]", 3, false, false},
        {"u", 4, true, false},     {"bc", 5, false, true},
    };
    // Counts the five channel elements, so id 0 has no entry.
    ASSERT_EQ(ChannelInfo::size(), 5);
    for (const Channel& c : channels) {
        const ChannelInfo::Entry& entry = ChannelInfo::byId(c.id);
        EXPECT_EQ(entry.name, c.name);
        EXPECT_EQ(entry.urgent, c.urgent) << c.name;
        EXPECT_EQ(entry.broadcast, c.broadcast) << c.name;
    }

    struct Range
    {
        const char* name;
        int min;
        int max;
    };
    // An upper bound below the lower one is raised to it.
    const std::vector<Range> integers = {
        {"g", 0, 5}, {"i", 0, 5}, {"P.v", 0, 1}, {"P.w", -32767, 32767}, {"Q.v", 0, 2},
    };
    // Each process's v is bounded by its own K, 1 for P and 2 for Q; the value parameter w becomes
    // a state variable with the default range -32767..32767.
    for (const Range& r : integers) {
        ASSERT_GE(position(r.name), 0) << r.name;
        EXPECT_EQ(VariableInfo::integers().get(r.name).min, r.min) << r.name;
        EXPECT_EQ(VariableInfo::integers().get(r.name).max, r.max) << r.name;
    }
    // Meta variables go to their own table and never appear among the integers.
    EXPECT_GE(VariableInfo::metas().find("m"), 0);
    EXPECT_LT(VariableInfo::integers().find("m"), 0);
    // Constants and reference parameters are no state variables.
    EXPECT_LT(position("P.K"), 0);
    EXPECT_LT(position("P.r"), 0);
}

// Shapes the type checker refuses still compile soundly.
TEST_F(CommonBuilderTest, EmptyRangesAndArrays)
{
    // A minimal model only supplies a builder and a constant valuation; compileVariable is then
    // called directly with types the checker would reject.
    ASSERT_TRUE(compile("process T() { state s; init s; } system T;"));
    KLOB::SourcePosition at;
    auto constant = [&](int32_t v) { return KLOB::ExpressionHandle::createConstant(at, v); };
    KLOB::RangeEvaluator valuation(model->getConstantValuation());
    // Entry 0 of the variable table is the global frame, so new variables become its children.
    Variable* global = builder->getVariables()->at(0);
    // Declares int[5,2], whose upper bound lies below its lower bound.
    KLOB::TypeHandle odd = KLOB::TypeHandle::createInteger(constant(5), constant(2));
    builder->compileVariable(global, valuation, "odd", odd, KLOB::SymbolHandle());
    // Raising 2 to 5 gives the one-value range [5,5].
    EXPECT_EQ(VariableInfo::integers().get("odd").min, 5);
    EXPECT_EQ(VariableInfo::integers().get("odd").max, 5);
    // A size of 0 and a size of -3 (named e0 and e3) must both give an array with no elements.
    for (int32_t size : {0, -3}) {
        std::string name = "e" + std::to_string(-size);
        builder->compileVariable(global, valuation, name, KLOB::TypeHandle::createArray(constant(size), odd),
                                 KLOB::SymbolHandle());
        // The variable just compiled is the global frame's last child.
        Variable* empty = global->getChild(global->getChildCount() - 1);
        EXPECT_EQ(empty->getChildCount(), 0);
    }
    // A void type reaches the builder only through a fault elsewhere, so it throws Bug instead of
    // giving a diagnostic.
    EXPECT_THROW(builder->compileVariable(global, valuation, "f", KLOB::TypeHandle::voidBase(), KLOB::SymbolHandle()),
                 Bug);
}

TEST_F(CommonBuilderTest, ProcessesLocationsAndInvariants)
{
    ASSERT_TRUE(compile(network));
    ASSERT_EQ(system->getProcessCount(), 2);
    const char* const names[] = {"P", "Q"};
    for (int p = 0; p < 2; ++p) {
        Process* process = system->getProcess(p);
        EXPECT_EQ(process->name, names[p]);
        EXPECT_EQ(process->index, p);
        ASSERT_EQ(process->getLocationCount(), 3);
        // Locations keep their declaration order, so A, B and C are at indices 0, 1 and 2.
        const ControlState* A = process->locations[0];
        const ControlState* B = process->locations[1];
        const ControlState* C = process->locations[2];
        EXPECT_EQ(process->initial, A);
        EXPECT_EQ(A->name, "A");
        EXPECT_EQ(A->process, p);
        EXPECT_TRUE(B->isCommitted());
        EXPECT_FALSE(B->isUrgent());
        EXPECT_TRUE(C->isUrgent());
        // A clock constraint as invariant is kept as a clock expression, and its source text is
        // kept for display.
        EXPECT_EQ(A->invariant->getKind(), TCTL_CLOCK);
        EXPECT_EQ(A->invariantText, "y <= 5");
        // No invariant: the constant 1 as a discrete predicate.
        EXPECT_EQ(B->invariant->getKind(), TCTL_ADAPTOR);
        EXPECT_EQ(B->invariantText, "");
    }
    // The system list holds every process's locations, 3 each.
    EXPECT_EQ(system->locations.size(), 6);

    GlobalState* state = initialState();
    EXPECT_EQ(state->getLocation(0), system->getProcess(0)->locations[0]);
    // Value parameters start at their arguments: 3 for P and 1 for Q.
    EXPECT_EQ(valueOf(state, "P.w"), 3);
    EXPECT_EQ(valueOf(state, "Q.w"), 1);
    // The constant parameter can be read through its variable, giving P's argument 1.
    EXPECT_EQ(valueOf(state, "P.K"), 1);
    // The location variable is 1 while its process is there.
    EXPECT_EQ(run("P.A + P.B * 2 + Q.A * 4", state), 5);
    // All clocks start at 0, so y <= 5 holds.
    EXPECT_TRUE(system->getProcess(0)->locations[0]->invariant->evaluate(state));
}

TEST_F(CommonBuilderTest, EdgesCarryGuardsSynchronisationsAndUpdates)
{
    ASSERT_TRUE(compile(network));
    Process* P = system->getProcess(0);
    Process* Q = system->getProcess(1);
    ASSERT_EQ(P->getTransitions().size(), 3u);
    const Transition& e0 = *P->getTransitions()[0];
    const Transition& e1 = *P->getTransitions()[1];
    const Transition& e2 = *P->getTransitions()[2];
    // A clock variable's value is its clock index, which is 2 by the order checked above.
    const int y = variable("P.y")->getValue(nullptr);

    // number is the edge's index inside its process.
    EXPECT_EQ(e0.number, 0);
    EXPECT_EQ(e0.processIndex, 0);
    EXPECT_EQ(e0.source, P->locations[0]);
    EXPECT_EQ(e0.target, P->locations[1]);
    EXPECT_EQ(e0.guardText, "y >= 2 && v == 0");
    EXPECT_EQ(e0.syncText, "c[1]!");
    // Update text is printed with := although the source uses =.
    EXPECT_EQ(e0.updateText, "v := 1, y := 0");
    // c[1] has id 2 because c[0] takes id 1.
    EXPECT_EQ(e0.channels, (std::set<int>{2}));
    EXPECT_EQ(e0.clockGuard->getKind(), TCTL_CLOCK);
    EXPECT_EQ(e0.clocksWritten, (std::set<int>{y}));
    EXPECT_EQ(e0.integersWritten, (std::set<int>{position("P.v")}));

    // The channel of a receive is the template constant's element.
    EXPECT_EQ(e1.channels, (std::set<int>{-2}));
    // Q's K is 2, so it receives on c[2], id 3, and the id is negated for a receive.
    EXPECT_EQ(Q->getTransitions()[1]->channels, (std::set<int>{-3}));
    // The reference parameter writes the argument's variable.
    EXPECT_EQ(e1.integersWritten, (std::set<int>{position("g")}));
    EXPECT_EQ(Q->getTransitions()[1]->integersWritten, (std::set<int>{position("i")}));
    // A guard with no clock part gets an adaptor as its clock guard.
    EXPECT_EQ(e1.clockGuard->getKind(), TCTL_ADAPTOR);

    // An edge with no sync shows tau and no channels, and an edge with no guard shows the text 1.
    EXPECT_EQ(e2.syncText, "tau");
    EXPECT_TRUE(e2.channels.empty());
    EXPECT_EQ(e2.guardText, "1");
    EXPECT_EQ(e2.clockGuard->getKind(), TCTL_ADAPTOR);

    GlobalState* state = initialState();
    // The sync value is the signed channel id: positive for a send, negative for a receive, 0 for
    // tau.
    EXPECT_EQ(e0.sync->evaluate(state), 2);
    EXPECT_EQ(e1.sync->evaluate(state), -2);
    EXPECT_EQ(e2.sync->evaluate(state), 0);
    EXPECT_TRUE(e2.isEnabled(state));
    // Time has not passed: y >= 2 cannot hold yet.
    EXPECT_FALSE(e0.isEnabled(state));
    // Letting time pass allows y to reach 2 within the invariant y <= 5.
    state->delay();
    EXPECT_TRUE(e0.isEnabled(state));
    EXPECT_TRUE(e0.applyGuard(state));
    // The zone was narrowed by the guard to y >= 2, so a further constraint keeping y below 2
    // leaves it empty and constrain answers false.
    EXPECT_FALSE(region::constrain(state->zone, y, 0, 2, true));

    // A fresh state is used, because the updates are applied here without their guards.
    GlobalState* other = initialState();
    e0.applyUpdate(other);
    EXPECT_EQ(valueOf(other, "P.v"), 1);
    // P's r refers to g and its lit is 4, so g becomes 4; Q's r refers to i and its lit is 3.
    e1.applyUpdate(other);
    EXPECT_EQ(valueOf(other, "g"), 4);
    Q->getTransitions()[1]->applyUpdate(other);
    EXPECT_EQ(valueOf(other, "i"), 3);
}

TEST_F(CommonBuilderTest, ReferenceToALiteralIsAFreshConstant)
{
    ASSERT_TRUE(compile(network));
    std::vector<int32_t> literals;
    const VariableTable& table = *builder->getVariables();
    for (int k = 0; k < table.size(); ++k)
        if (table.at(k)->getName() == "lit") {
            Variable* target = table.at(static_cast<ConstantVariable*>(table.at(k))->value);
            EXPECT_EQ(target->parent, nullptr);
            literals.push_back(target->getValue(nullptr));
        }
    EXPECT_EQ(literals, (std::vector<int32_t>{4, 3}));
}

TEST_F(CommonBuilderTest, ReadAndWrittenSetsOfAnEdge)
{
    ASSERT_TRUE(compile("int[0,3] a[3]; int[0,3] k; int[0,3] j; clock x; clock z; chan c[2];\n"
                        "process T() { state s; init s;\n"
                        "  trans s -> s { guard a[k] == 1 && x < 3; sync c[j]!; assign z = 0, a[1] = k; }; }\n"
                        "system T;"));
    const Transition& t = *system->getProcess(0)->getTransitions()[0];
    // j is not fixed, so every element c might be is listed; only c[0] and c[1] exist, with ids 1
    // and 2.
    EXPECT_EQ(t.channels, (std::set<int>{1, 2}));
    EXPECT_EQ(t.clocksWritten, (std::set<int>{variable("z")->getValue(nullptr)}));
    // a[k] and k are only read; the written sets hold just z and the cell a[1].
    EXPECT_EQ(t.integersWritten, (std::set<int>{VariableInfo::integers().find("a[1]")}));
}

TEST_F(CommonBuilderTest, NonZeroClockAssignments)
{
    // Only a clock given something other than the constant 0 counts, even when that value could be
    // 0, as with x = i. Integer assignments never count, and x = 0 beside i = 2 stays false.
    const std::vector<std::pair<const char*, bool>> cases = {
        {"x = 0", false}, {"x = 1", true},         {"x = i", true},
        {"i = 3", false}, {"i = 2, x = 0", false}, {"i = 2, x = i + 1", true},
    };
    for (const auto& [update, expected] : cases) {
        std::string text = std::string("clock x; int[0,5] i; process T() { state s; init s; trans s -> s { assign ") +
                           update + "; }; } system T;";
        // Each compile rebuilds the builder, so the flag never carries over from the previous
        // case.
        ASSERT_TRUE(compile(text));
        EXPECT_EQ(builder->hasNonZeroClockAssignments(), expected) << update;
    }
    // A model with no edges has no clock assignments at all.
    ASSERT_TRUE(compile("clock x; process T() { state s; init s; } system T;"));
    EXPECT_FALSE(builder->hasNonZeroClockAssignments());
}

TEST_F(CommonBuilderTest, ProgressMeasuresAndUpdateHooks)
{
    ASSERT_TRUE(compile("int[0,9] g; int[0,9] h;\n"
                        "before_update { g = g + 1 }\n"
                        "after_update { h = g * 2 }\n"
                        "process T() { state s; init s; } system T;\n"
                        "progress { g; h > 0 : h; }\n"));
    // The measure g has no condition, so its first part is false; h > 0 : h has one, so its first
    // part is set.
    ASSERT_EQ(system->progressMeasures.size(), 2u);
    EXPECT_FALSE(system->progressMeasures.front().first);
    EXPECT_TRUE(system->progressMeasures.back().first);
    GlobalState* state = initialState();
    // The before hook sets g to 0 + 1 = 1, and the after hook then sets h to 1 * 2 = 2.
    system->getBeforeUpdate()->evaluate(state);
    system->getAfterUpdate()->evaluate(state);
    EXPECT_EQ(valueOf(state, "g"), 1);
    EXPECT_EQ(valueOf(state, "h"), 2);
    // The second measure evaluates h, which is now 2.
    EXPECT_EQ(system->progressMeasures.back().second->evaluate(state), 2);
}

// Constants, template parameters, channels of fixed indices, clocks and
// bounds made of constants, and code over them that can raise an error.
const char* const fixedValues = "const int K = 3; const int Z = 0; const bool TB = 5;\n"
                                "const int A[3] = {4, 5, 6};\n"
                                "chan c[3]; int[0,5] g; bool f;\n"
                                "process T(const int id, chan &r) {\n"
                                "  clock y; const int L = id + K;\n"
                                "  state S { y <= L + 1 }, U;\n"
                                "  init S;\n"
                                "  trans S -> U { guard y >= A[id] && g == L - K - id; sync c[id + 1]!;\n"
                                "                 assign g = id, y = 0, f = K; },\n"
                                "        U -> S { guard g == K / Z; sync r?; assign g = A[id] * 2; },\n"
                                "        U -> U { guard g < A[g] && TB; assign g = g + 1; };\n"
                                "}\n"
                                "P = T(1, c[0]); Q = T(2, c[1]);\n"
                                "system P, Q;\n";

// What the edges of both processes give on a few states, errors included.
std::vector<std::string> edgeOutcomes(System& system, GlobalState* initial, GlobalState* later,
                                      const std::vector<std::string>& names,
                                      const std::function<int32_t(GlobalState*, const std::string&)>& value)
{
    // Collects four entries per edge and state, in a fixed order, so runs with and without folding
    // can be compared entry by entry.
    std::vector<std::string> out;
    // Records either the value as text or the error message, so an error counts as an answer and
    // must match too.
    auto attempt = [&](const std::function<std::string()>& f) {
        try {
            out.push_back(f());
        } catch (const CannotEvaluateExpression& e) {
            out.push_back(e.what());
        }
    };
    for (int p = 0; p < system.getProcessCount(); ++p) {
        for (const ObjectHandle<Transition>& t : system.getProcess(p)->getTransitions()) {
            for (GlobalState* s : {initial, later}) {
                attempt([&] { return std::to_string(t->sync->evaluate(s)); });
                attempt([&] { return std::to_string(t->dataGuard->evaluate(s)); });
                // Guard and update act on a clone, so every edge sees the same initial and later
                // states.
                GlobalState* copy = s->clone();
                attempt([&] { return std::string(t->applyGuard(copy) ? "guard" : "no guard"); });
                attempt([&] {
                    // The update runs on the clone even when the guard failed, so update errors
                    // show up on every state.
                    t->applyUpdate(copy);
                    std::string values;
                    for (const std::string& name : names)
                        values += name + "=" + std::to_string(value(copy, name)) + " ";
                    return values;
                });
                // Returns the clone to the system's pool.
                copy->release();
            }
        }
    }
    return out;
}

TEST_F(CommonBuilderTest, FixedValuesFoldWhereNoErrorCanArise)
{
    std::vector<std::string> outcomes[2];
    // The results land in outcomes[0] for the plain build and outcomes[1] for the folded one.
    for (bool folding : {false, true}) {
        ASSERT_TRUE(compileFolded(fixedValues, folding));
        GlobalState* initial = initialState();
        GlobalState* later = initialState();
        // For P, g == L - K - id is 4 - 3 - 1 = 0 and holds on the initial g of 0; g = 4 on the
        // later state makes A[g] index past the three elements of A.
        later->delay();
        later->integers->getValues()[position("g")] = 4;
        outcomes[folding] = edgeOutcomes(*system, initial, later, {"g", "f"},
                                         [&](GlobalState* s, const std::string& name) { return valueOf(s, name); });
        for (int p = 0; p < system->getProcessCount(); ++p) {
            ControlState* s = system->getProcess(p)->locations[0];
            GlobalState* copy = later->clone();
            // After the delay the invariant y <= L + 1 is checked on a clone of the later state.
            outcomes[folding].push_back(s->invariant->evaluate(copy) ? "holds" : "fails");
            copy->release();
        }
    }
    EXPECT_EQ(outcomes[0], outcomes[1]);
    // The errors stay where the code raises them.
    const std::string all = ::testing::PrintToString(outcomes[1]);
    // K / Z divides by zero; g = A[id] * 2 gives 10 for P and 12 for Q, both above g's bound of 5.
    EXPECT_NE(all.find("Division by zero at line 10"), std::string::npos) << all;
    EXPECT_NE(all.find("Array index out of range at line 11"), std::string::npos) << all;
    EXPECT_NE(all.find("Assignment to variable g at line 10 is out of range"), std::string::npos) << all;

    // The folded forms: ids, clock indices and bounds are constants, the
    // first update runs without the interpreter, the guards that can
    // raise keep their code.
    Process* P = system->getProcess(0);
    const Transition& e0 = *P->getTransitions()[0];
    const Transition& e1 = *P->getTransitions()[1];
    const Transition& e2 = *P->getTransitions()[2];
    // For P, id = 1, so c[id + 1]! is c[2], id 3.
    ASSERT_NE(dynamic_cast<Constant*>(e0.sync.get()), nullptr);
    EXPECT_EQ(e0.sync->evaluate(nullptr), 3);
    // r refers to c[0], id 1, negated for the receive.
    ASSERT_NE(dynamic_cast<Constant*>(e1.sync.get()), nullptr);
    EXPECT_EQ(e1.sync->evaluate(nullptr), -1);
    // Every right-hand side of e0 is fixed. e1's value A[1] * 2 = 10 is fixed too, and its range
    // error still appears at run time, as checked above.
    EXPECT_NE(dynamic_cast<FixedAssignments*>(e0.update.get()), nullptr);
    EXPECT_NE(dynamic_cast<FixedAssignments*>(e1.update.get()), nullptr);
    // g = g + 1 depends on the state, so it stays interpreted.
    EXPECT_NE(dynamic_cast<ProgramExpression*>(e2.update.get()), nullptr);
    // The guard keeps its code, so K / Z still raises its error when evaluated.
    EXPECT_NE(dynamic_cast<ProgramExpression*>(e1.dataGuard.get()), nullptr);
    auto* guard = dynamic_cast<ClockExpr*>(e0.clockGuard.get());
    ASSERT_NE(guard, nullptr);
    for (const ClockConstraint& c : guard->constraints) {
        EXPECT_NE(dynamic_cast<Constant*>(c.clockI.get()), nullptr);
        EXPECT_NE(dynamic_cast<Constant*>(c.clockJ.get()), nullptr);
    }
    auto* invariant = dynamic_cast<ClockExpr*>(P->locations[0]->invariant.get());
    ASSERT_NE(invariant, nullptr);
    // For P the bound L + 1 is 1 + 3 + 1 = 5.
    ASSERT_NE(dynamic_cast<Constant*>(invariant->constraints[0].bound.get()), nullptr);
    EXPECT_EQ(invariant->constraints[0].bound->evaluate(nullptr), 5);
}

// An expression's value on a state, or the error it raises, as text.
std::string answer(const ObjectHandle<Expression>& e, PublicState* s)
{
    // Returns the value or the error message as text, so errors take part in the comparison.
    try {
        return std::to_string(e->evaluate(s));
    } catch (const CannotEvaluateExpression& error) {
        return std::string(error.what());
    }
}

// Each of the first guards answers 0 on some states and something else on
// others: answers holds as many entries per state, guard g's at 2 g.
void expectBothAnswers(const std::vector<std::string>& answers, size_t states, size_t guards)
{
    // Assumes every state adds the same number of entries. For the comparisons model this is 2
    // entries × 13 edges × 2 processes = 52 per state.
    const size_t perState = answers.size() / states;
    // Guard k's entry sits at offset 2k in each state's block, just ahead of that edge's update,
    // so only the first process's guards are checked.
    for (size_t k = 0; k < 2 * guards; k += 2) {
        bool seen[2] = {false, false};
        for (size_t at = k; at < answers.size(); at += perState)
            seen[answers[at] != "0"] = true;
        EXPECT_TRUE(seen[0] && seen[1]) << "guard " << k / 2;
    }
}

// Guards comparing one cell of the state with a fixed value, either way
// round, beside guards that keep their code, and an update of a fixed value.
const char* const fixedComparisons = "const int K = 3; const int A[3] = {4, 5, 6};\n"
                                     "int[-4,4] g; bool f; int[0,5] a[3]; meta int m;\n"
                                     "process T(const int id, int &r) {\n"
                                     "  state S;\n"
                                     "  init S;\n"
                                     "  trans S -> S { guard g == 3; }, S -> S { guard 2 < g; },\n"
                                     "        S -> S { guard g != K - id; }, S -> S { guard a[1] >= 2; },\n"
                                     "        S -> S { guard f == true; }, S -> S { guard id <= g; },\n"
                                     "        S -> S { guard r > A[id] - 4; }, S -> S { guard m < 2; },\n"
                                     "        S -> S { guard -1 + K >= a[id]; }, S -> S { guard g <= a[id]; },\n"
                                     "        S -> S { guard a[g + 1] == 1; }, S -> S { guard g + 1 == 2; },\n"
                                     "        S -> S { assign 1; };\n"
                                     "}\n"
                                     "P = T(1, g); Q = T(2, g);\n"
                                     "system P, Q;\n";

TEST_F(CommonBuilderTest, FixedComparisonsAnswerAsTheirCode)
{
    // The guards' and updates' answers on random states, folded and plain,
    // errors included.
    std::vector<std::string> answers[2];
    for (bool folding : {false, true}) {
        ASSERT_TRUE(compileFolded(fixedComparisons, folding));
        // The same seed in both passes makes both builds see the same states in the same order.
        std::mt19937 random(41);
        auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
        for (int trial = 0; trial < 300; ++trial) {
            GlobalState* s = initialState();
            s->getIntegers()[position("g")] = pick(-4, 4);
            s->getIntegers()[position("f")] = pick(0, 1);
            for (const char* cell : {"a[0]", "a[1]", "a[2]"})
                s->getIntegers()[position(cell)] = pick(0, 5);
            // The meta variable m gets values on both sides of the guard's bound 2.
            s->getMetas()[VariableInfo::metas().find("m")] = pick(-3, 3);
            for (int p = 0; p < system->getProcessCount(); ++p)
                for (const ObjectHandle<Transition>& t : system->getProcess(p)->getTransitions()) {
                    answers[folding].push_back(answer(t->dataGuard, s));
                    answers[folding].push_back(answer(t->update, s));
                }
        }
        // States go back to the pool of the system that made them before the next compile replaces
        // it.
        releaseStates();
    }
    EXPECT_EQ(answers[0], answers[1]);
    const std::string all = ::testing::PrintToString(answers[1]);
    // g = -4 makes a[g + 1] index -3.
    EXPECT_NE(all.find("Negative array index at line 11"), std::string::npos);
    // Both answers come up for every comparison.
    expectBothAnswers(answers[1], 300, 9);

    // The first nine guards of each process are comparisons of one cell of
    // the state with a fixed value; the others keep their code.
    for (int p = 0; p < system->getProcessCount(); ++p) {
        const auto& edges = system->getProcess(p)->getTransitions();
        // These compare one cell with a fixed value, either way round: g against K - id (2 for P),
        // r against A[id] - 4 (P's r is g), and a[id] against -1 + K.
        for (size_t k = 0; k < 9; ++k)
            EXPECT_NE(dynamic_cast<FixedComparison*>(edges[k]->dataGuard.get()), nullptr) << p << " " << k;
        // g <= a[id] compares two cells, a[g + 1] has a computed index, and g + 1 == 2 computes on
        // the cell, so these keep their code.
        for (size_t k = 9; k < 12; ++k)
            EXPECT_NE(dynamic_cast<ProgramExpression*>(edges[k]->dataGuard.get()), nullptr) << p << " " << k;
        // The update 1 reads nothing, so it folds to the shared constant 1.
        auto* update = dynamic_cast<Constant*>(edges[12]->update.get());
        ASSERT_NE(update, nullptr) << p;
        EXPECT_EQ(update->value, 1);
    }
}

// Guards joining comparisons of cells and clock comparisons over fixed
// clocks and bounds, beside clock guards that keep their code.
const char* const fixedClockGuards =
    "const int K = 3; const int A[3] = {4, 5, 6};\n"
    "clock x; clock c[2]; int[-4,4] g;\n"
    "process T(const int id, clock &w) {\n"
    "  clock y;\n"
    "  state S;\n"
    "  init S;\n"
    "  trans S -> S { guard x > K && g == 1; }, S -> S { guard y >= A[id] - 2; },\n"
    "        S -> S { guard x - y <= 2; }, S -> S { guard x == 2; },\n"
    "        S -> S { guard g != 0 && x < 3 && y > 1; }, S -> S { guard c[1] - w < id; },\n"
    "        S -> S { guard 2 <= y - x && g >= -1; }, S -> S { guard x >= 1 && x <= 2; },\n"
    "        S -> S { guard c[g + 1] > 2; }, S -> S { guard x > g; },\n"
    "        S -> S { guard x > 1 && g * 2 == 2; };\n"
    "}\n"
    "P = T(1, x); Q = T(2, c[0]);\n"
    "system P, Q;\n";

TEST_F(CommonBuilderTest, FixedGuardsAnswerAsTheirCodeOnRandomZones)
{
    std::vector<std::string> answers[2];
    for (bool folding : {false, true}) {
        ASSERT_TRUE(compileFolded(fixedClockGuards, folding));
        std::mt19937 random(43);
        auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
        // The count includes the reference clock at index 0.
        const int clocks = ClockInfo::size();
        for (int trial = 0; trial < 400; ++trial) {
            // A zone made by delays, resets and constraints, never empty.
            GlobalState* s = initialState();
            s->getIntegers()[position("g")] = pick(-4, 4);
            for (int step = pick(0, 6); step > 0; --step) {
                const int i = pick(0, clocks - 1);
                const int j = pick(0, clocks - 1);
                switch (pick(0, 2)) {
                case 0:
                    s->delay();
                    break;
                case 1:
                    // The reference clock is never set, so it stays the zero of the zone.
                    if (i != 0)
                        s->setClock(i, pick(0, 5));
                    break;
                default:
                    if (i != j) {
                        GlobalState* t = s->clone();
                        // The constraint goes on a copy and is kept only when the zone stays
                        // non-empty, which keeps every trial's zone non-empty.
                        if (region::constrain(t->zone, i, j, pick(-4, 6), pick(0, 1) == 1))
                            region::assign(s->zone, t->zone);
                        t->release();
                    }
                    break;
                }
            }
            // Each guard is also answered through a region view of the same state, so both ways of
            // reading clocks must agree between the builds.
            RegionRecorder view(s);
            for (int p = 0; p < system->getProcessCount(); ++p)
                for (const ObjectHandle<Transition>& t : system->getProcess(p)->getTransitions()) {
                    answers[folding].push_back(answer(t->dataGuard, s));
                    answers[folding].push_back(answer(t->dataGuard, &view));
                }
        }
        releaseStates();
    }
    EXPECT_EQ(answers[0], answers[1]);
    // Both answers come up for every guard of the folded forms.
    expectBothAnswers(answers[1], 400, 8);

    // The first eight guards run without the interpreter; a clock of a
    // computed index, a bound of a cell and a computed comparison keep
    // their code.
    for (int p = 0; p < system->getProcessCount(); ++p) {
        const auto& edges = system->getProcess(p)->getTransitions();
        // These join cell comparisons with clock bounds built from constants and clock indices
        // fixed per process; w refers to x in P and to c[0] in Q.
        for (size_t k = 0; k < 8; ++k)
            EXPECT_NE(dynamic_cast<FixedGuard*>(edges[k]->dataGuard.get()), nullptr) << p << " " << k;
        // c[g + 1] is a clock of a computed index, x > g has a cell as its bound, and g * 2 == 2
        // is a computed comparison.
        for (size_t k = 8; k < 11; ++k)
            EXPECT_NE(dynamic_cast<ProgramExpression*>(edges[k]->dataGuard.get()), nullptr) << p << " " << k;
    }
}

TEST_F(CommonBuilderTest, SharedConstants)
{
    // makeConstant hands back one shared object per value, so equal values give the same pointer.
    EXPECT_EQ(makeConstant(5).get(), makeConstant(5).get());
    EXPECT_NE(makeConstant(5).get(), makeConstant(6).get());
    EXPECT_EQ(makeConstant(-7)->value, -7);
}

}  // namespace
