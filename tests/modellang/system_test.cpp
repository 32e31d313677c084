/*
 * Tests `TimedAutomataSystem`: what a fresh system holds, how templates, locations, edges and
 * processes are numbered, how variables, constants and functions are recorded, and the order in
 * which a visitor walks the model. Building goes through `addTemplate`, `addVariable`,
 * `addLocation`, `addEdge`, `addInstance` and `addProcess`, each returning the new record. Each
 * record's symbol points back at it through its data pointer. Errors come as `TypeException`,
 * which `thrownMessage` turns into text. `Recorder` logs each visitor callback so the walk order
 * can be compared as one list.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modellang/statement.h"
#include "modellang/system.h"

using namespace KLOB;

namespace {
// Fixed source position for every constant expression; no assertion depends on it.
const SourcePosition here{1, 1, 1, 2};

// Builds a constant expression for invariants, initialisers and instance arguments.
ExpressionHandle k(int32_t v)
{
    return ExpressionHandle::createConstant(here, v);
}

// Joins the scope's symbol names in index order with single spaces; an empty scope gives an empty
// string.
std::string names(const ScopeHandle& scope)
{
    std::string text;
    for (int32_t i = 0; i < scope.getSize(); ++i)
        text += (i > 0 ? " " : "") + scope.getSymbol(i).getName();
    return text;
}

// Runs f and returns the message of a TypeException it throws. It returns a fixed text when
// nothing is thrown, so a missing exception shows up as a mismatch in EXPECT_EQ. Other exception
// types pass through.
template <typename F>
std::string thrownMessage(F f)
{
    try {
        f();
    } catch (const TypeException& e) {
        return e.what();
    }
    return "nothing thrown";
}

// Writes down every visit, by element name.
class Recorder : public SystemVisitor
{
public:
    void visitSystemBegin(TimedAutomataSystem*) override { log.push_back("begin"); }
    void visitSystemEnd(TimedAutomataSystem*) override { log.push_back("end"); }
    void visitVariableDecl(VariableDecl& v) override { log.push_back("var " + v.symbol.getName()); }
    // Returning false for the template named in skipped lets the walk test check that such a
    // template's contents and end visit are left out.
    bool visitTemplateBegin(TemplateDecl& t) override
    {
        log.push_back("template " + t.symbol.getName());
        return t.symbol.getName() != skipped;
    }
    void visitTemplateEnd(TemplateDecl& t) override { log.push_back("/template " + t.symbol.getName()); }
    void visitLocationDecl(LocationDecl& l) override { log.push_back("loc " + l.symbol.getName()); }
    void visitEdgeDecl(EdgeDecl& e) override { log.push_back("edge " + std::to_string(e.number)); }
    void visitInstanceDecl(InstanceDecl& i) override { log.push_back("inst " + i.symbol.getName()); }
    void visitProcessDecl(ProcessDecl& p) override { log.push_back("proc " + p.symbol.getName()); }
    void visitFunctionDecl(FunctionDecl& f) override { log.push_back("fun " + f.symbol.getName()); }

    std::string skipped;
    std::vector<std::string> log;
};
}

TEST(LoadedModel, NewModelHoldsTypeNamesAndTheReferenceClock)
{
    TimedAutomataSystem system;
    ScopeHandle global = system.getGlobals().scope;
    // A new model starts with five type names in the global scope, then the reference clock t(0).
    EXPECT_EQ(names(global), "bool int chan clock void t(0)");
    EXPECT_FALSE(global.hasParent());
    ASSERT_EQ(system.getGlobals().variables.size(), 1u);
    // The reference clock is the only variable; it has no initialiser, and its symbol's data
    // points at its own VariableDecl.
    const VariableDecl& clock = system.getGlobals().variables.front();
    EXPECT_EQ(clock.symbol.getType(), TypeHandle::clockBase());
    EXPECT_EQ(clock.symbol.getData(), &clock);
    EXPECT_TRUE(clock.initialiser.empty());
    struct Case
    {
        int32_t position;
        const TypeHandle& named;
    };
    // Positions 0 to 4 must be type definitions whose sub type is the named base, with no data
    // attached.
    const Case cases[] = {{0, TypeHandle::boolBase()},
                          {1, TypeHandle::intBase()},
                          {2, TypeHandle::channelBase()},
                          {3, TypeHandle::clockBase()},
                          {4, TypeHandle::voidBase()}};
    for (const Case& c : cases) {
        SymbolHandle s = global.getSymbol(c.position);
        EXPECT_EQ(s.getType().getBase(), TypeHandle::typedefBase());
        EXPECT_EQ(s.getType().getSub(), c.named);
        EXPECT_EQ(s.getData(), nullptr);
    }
    EXPECT_TRUE(system.getConstants().empty());
    EXPECT_TRUE(system.getBeforeUpdate().empty());
}

TEST(LoadedModel, NumberingOfTemplatesLocationsAndEdges)
{
    TimedAutomataSystem system;
    // Templates are numbered per system in order of addition, their scopes get the globals as
    // parent, and each symbol's data points at its TemplateDecl.
    TemplateDecl* p = system.addTemplate("P", ScopeHandle::createScope());
    TemplateDecl* q = system.addTemplate("Q", ScopeHandle::createScope());
    EXPECT_EQ(p->number, 0);
    EXPECT_EQ(q->number, 1);
    EXPECT_EQ(p->scope.getParent(), system.getGlobals().scope);
    EXPECT_EQ(p->symbol.getData(), p);
    EXPECT_EQ(p->symbol.getType().getBase(), TypeHandle::templateBase());

    // Locations are numbered per template from 0 in creation order; an empty expression means no
    // invariant.
    LocationDecl* a = p->addLocation("A", ExpressionHandle());
    LocationDecl* b = p->addLocation("B", k(1));
    LocationDecl* c = p->addLocation("C", ExpressionHandle());
    EXPECT_EQ(a->number, 0);
    EXPECT_EQ(b->number, 1);
    EXPECT_EQ(c->number, 2);
    EXPECT_EQ(b->invariant.getValue(), 1);
    EXPECT_EQ(c->symbol.getType(), TypeHandle::locationBase());
    EXPECT_EQ(c->symbol.getData(), c);

    // A duplicate location name throws, yet the fourth location is still appended (number 3,
    // invariant 7). The scope then resolves C to it, because the latest name hides the earlier
    // one.
    EXPECT_EQ(thrownMessage([&] { p->addLocation("C", k(7)); }), "Duplicate definition of C");
    ASSERT_EQ(p->locations.size(), 4u);
    LocationDecl& again = p->locations.back();
    EXPECT_EQ(again.number, 3);
    EXPECT_EQ(again.invariant.getValue(), 7);
    SymbolHandle resolved;
    ASSERT_TRUE(p->scope.resolve("C", resolved));
    EXPECT_EQ(resolved, again.symbol);

    // Edge numbers restart in each template, so Q's first edge is 0 again. source and target are
    // the LocationDecls behind the given symbols.
    EdgeDecl* e0 = p->addEdge(a->symbol, b->symbol);
    EdgeDecl* e1 = p->addEdge(b->symbol, a->symbol);
    LocationDecl* qa = q->addLocation("A", ExpressionHandle());
    EdgeDecl* f0 = q->addEdge(qa->symbol, qa->symbol);
    EXPECT_EQ(e0->number, 0);
    EXPECT_EQ(e1->number, 1);
    EXPECT_EQ(f0->number, 0);
    EXPECT_EQ(e1->source, b);
    EXPECT_EQ(e1->target, a);
    // A new edge starts with empty guard, update and synchronisation.
    EXPECT_TRUE(e0->guard.empty() && e0->assign.empty() && e0->sync.empty());
}

TEST(LoadedModel, VariablesConstantsAndFunctions)
{
    TimedAutomataSystem system;
    declarations_t* globals = &system.getGlobals();
    TypeHandle constInt = TypeHandle::intBase().setPrefix(true, PrefixConstant);
    // The constant prefix puts N in the system's constant set, and the constant valuation maps N
    // to its initialiser expression.
    VariableDecl* n = system.addVariable(globals, constInt, "N", k(5));
    VariableDecl* x = system.addVariable(globals, TypeHandle::intBase(), "x", k(1));
    EXPECT_EQ(n->symbol.getData(), n);
    EXPECT_EQ(x->initialiser.getValue(), 1);
    EXPECT_EQ(system.getConstants(), std::set<SymbolHandle>{n->symbol});
    ASSERT_EQ(system.getConstantValuation().size(), 1u);
    EXPECT_EQ(system.getConstantValuation().at(n->symbol), n->initialiser);

    // A repeated name adds the record, then throws before the initialiser
    // and the constant bookkeeping.
    EXPECT_EQ(thrownMessage([&] { system.addVariable(globals, constInt, "x", k(9)); }),
              "Duplicate definition of identifier x");
    // Four records: the reference clock, N, x, and the rejected second x.
    EXPECT_EQ(globals->variables.size(), 4u);
    EXPECT_TRUE(globals->variables.back().initialiser.empty());
    // The rejected variable has a constant type but does not join the constant set.
    EXPECT_EQ(system.getConstants().size(), 1u);

    TemplateDecl* t = system.addTemplate("T", ScopeHandle::createScope());
    // A constant declared in a template also enters the system-wide constant set.
    VariableDecl* m = system.addVariable(t, constInt, "M", k(2));
    EXPECT_EQ(system.getConstants().count(m->symbol), 1u);

    FunctionDecl* f = nullptr;
    TypeHandle fType = TypeHandle::createFunction(ScopeHandle::createScope(), TypeHandle::voidBase());
    // addFunction returns true for a new name and sets f to the new record.
    EXPECT_TRUE(globals->addFunction(fType, "f", f));
    EXPECT_EQ(f->symbol.getData(), f);
    EXPECT_TRUE(f->changes.empty());
    EXPECT_EQ(f->body, nullptr);
    FunctionDecl* g = nullptr;
    // A repeated name returns false, but a second record is still appended, as the size of 2
    // shows.
    EXPECT_FALSE(globals->addFunction(fType, "f", g));
    EXPECT_NE(g, f);
    EXPECT_EQ(globals->functions.size(), 2u);

    ScopeHandle block = ScopeHandle::createScope(globals->scope);
    f->body = new BlockStatement(block);
    // A local variable goes into the function's own variable list with its symbol in the given
    // block. A constant local stays out of the system's constant set.
    VariableDecl* local = system.addLocalVariable(f, block, constInt, "l", k(3));
    EXPECT_EQ(f->variables.size(), 1u);
    EXPECT_EQ(local->symbol.getScope(), block);
    EXPECT_EQ(system.getConstants().count(local->symbol), 0u);
    EXPECT_EQ(thrownMessage([&] { system.addLocalVariable(f, block, constInt, "l", k(4)); }),
              "Duplicate definition of identifier l");

    // An empty guard expression is stored as given.
    system.addProgressMeasure(globals, ExpressionHandle(), k(1));
    ASSERT_EQ(globals->progress.size(), 1u);
    EXPECT_TRUE(globals->progress.front().guard.empty());
    system.setBeforeUpdate(k(1));
    system.setAfterUpdate(k(2));
    EXPECT_EQ(system.getBeforeUpdate().getValue(), 1);
    EXPECT_EQ(system.getAfterUpdate().getValue(), 2);
}

TEST(LoadedModel, ProcessesFromTemplatesAndInstances)
{
    TimedAutomataSystem system;
    declarations_t* globals = &system.getGlobals();
    TemplateDecl* plain = system.addTemplate("Plain", ScopeHandle::createScope());
    ScopeHandle parameters = ScopeHandle::createScope();
    SymbolHandle id = parameters.addSymbol("id", TypeHandle::intBase(), nullptr);
    TemplateDecl* withParameters = system.addTemplate("Param", parameters);
    EXPECT_EQ(names(withParameters->scope), "id");
    InstanceDecl* instance = system.addInstance("I", withParameters);
    instance->mapping[id] = k(4);
    EXPECT_EQ(instance->symbol.getType(), TypeHandle::instanceBase());

    SymbolHandle s = plain->symbol;
    // addProcess replaces the symbol passed by reference with the new process symbol. That symbol
    // has the process base type, the template's scope, and data pointing at the ProcessDecl.
    // Processes are numbered from 0.
    ProcessDecl* first = system.addProcess(s);
    EXPECT_EQ(first->number, 0);
    EXPECT_EQ(first->templ, plain);
    EXPECT_TRUE(first->mapping.empty());
    EXPECT_EQ(s, first->symbol);
    EXPECT_EQ(s.getType().getBase(), TypeHandle::processBase());
    EXPECT_EQ(s.getType().getScope(), plain->scope);
    EXPECT_EQ(s.getData(), first);

    s = instance->symbol;
    ProcessDecl* second = system.addProcess(s);
    EXPECT_EQ(second->number, 1);
    EXPECT_EQ(second->templ, withParameters);
    ASSERT_EQ(second->mapping.size(), 1u);
    EXPECT_EQ(second->mapping.at(id).getValue(), 4);
    SymbolHandle resolved;
    ASSERT_TRUE(globals->scope.resolve("I", resolved));
    EXPECT_EQ(resolved, second->symbol);

    SymbolHandle param = withParameters->symbol;
    // A parameterised template cannot become a process directly, and a non-template symbol is
    // rejected. In both cases the passed symbol stays unchanged and no process is added.
    EXPECT_EQ(thrownMessage([&] { system.addProcess(param); }), "Invalid use of parameterised template: Param");
    SymbolHandle variable = system.addVariable(globals, TypeHandle::intBase(), "v", k(0))->symbol;
    EXPECT_EQ(thrownMessage([&] { system.addProcess(variable); }), "Not a template: v");
    EXPECT_EQ(param, withParameters->symbol);
    EXPECT_EQ(system.getProcesses().size(), 2u);
}

TEST(LoadedModel, WalkOrder)
{
    TimedAutomataSystem system;
    declarations_t* globals = &system.getGlobals();
    system.addVariable(globals, TypeHandle::intBase(), "g", ExpressionHandle());
    FunctionDecl* f = nullptr;
    TypeHandle fType = TypeHandle::createFunction(ScopeHandle::createScope(), TypeHandle::voidBase());
    globals->addFunction(fType, "gf", f);
    // Each of the three templates gets one variable, one function, two locations and two edges,
    // all named after the template.
    for (const char* name : {"A", "B", "C"}) {
        TemplateDecl* t = system.addTemplate(name, ScopeHandle::createScope());
        system.addVariable(t, TypeHandle::intBase(), std::string(name) + "v", ExpressionHandle());
        t->addFunction(fType, std::string(name) + "f", f);
        LocationDecl* l0 = t->addLocation(std::string(name) + "0", ExpressionHandle());
        LocationDecl* l1 = t->addLocation(std::string(name) + "1", ExpressionHandle());
        t->addEdge(l0->symbol, l1->symbol);
        t->addEdge(l1->symbol, l0->symbol);
    }
    SymbolHandle a = system.getTemplates().front().symbol;
    // Instance IB uses B, the second template; &* turns the container iterator into a pointer to
    // the element.
    system.addInstance("IB", &*std::next(system.getTemplates().begin()));
    system.addProcess(a);

    Recorder recorder;
    recorder.skipped = "B";
    // The expected walk runs in this order: global variables (the clock first), global functions,
    // then each template's variables, functions, locations and edges, then instances, then
    // processes. B logs only its begin, since the recorder returned false for it. Edge numbers
    // restart at 0 per template.
    system.accept(recorder);
    const std::vector<std::string> expected = {
        "begin",  "var t(0)", "var g",  "fun gf",      "template A",  "var Av",     "fun Af", "loc A0",
        "loc A1", "edge 0",   "edge 1", "/template A", "template B",  "template C", "var Cv", "fun Cf",
        "loc C0", "loc C1",   "edge 0", "edge 1",      "/template C", "inst IB",    "proc A", "end"};
    EXPECT_EQ(recorder.log, expected);

    // The defaults visit everything and change nothing.
    SystemVisitor defaults;
    system.accept(defaults);
}
