/*
 * Compiles a type-checked model into a System and a shared Program. build makes the System and
 * Program, then compileDeclarations walks the global scope and hands each symbol to
 * compileProcess, compileLocation, the Compiler or compileVariable, so the variables table is
 * filled as declarations are met. compileProcess gives each process its own valuation (model
 * constants plus its parameter mapping) and its own Compiler. It compiles the template's
 * declarations, then turns each edge into a Transition with guards, update, read and write sets
 * and sync channels. The system, program and variables members are shared by all of these methods,
 * so compileProcess and compileLocation only work after build has made the System. A separate
 * pass, hasNonZeroClockAssignments, walks edge updates and the functions they call using explicit
 * stacks rather than recursion.
 */
#include "model/commonbuilder.h"

#include <climits>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "model/accessanalysis.h"
#include "model/errors.h"
#include "model/membernames.h"
#include "model/formulabuilder.h"
#include "model/location.h"
#include "model/process.h"
#include "model/tables.h"
#include "model/transition.h"
#include "modellang/statement.h"

using namespace KLOB;

namespace {
// Returns false for an empty type, so callers can test kinds without first checking for emptiness.
bool hasBase(const TypeHandle& type, const TypeHandle& base)
{
    return !type.empty() && type.getBase() == base;
}

// Used wherever a clock guard or invariant is absent; it wraps the shared constant 1.
TCTLHandle alwaysTrue()
{
    return TCTLHandle(new TCTLExpressionAdaptor(makeConstant(1)));
}

// Hands out the expressions and sub-statements of one statement; the
// caller walks them with its own stack, so deep bodies do not recurse.
class StatementParts : public StatementVisitor
{
public:
    // Keeps references to the caller's two stacks, which must outlive this visitor; visiting a
    // statement only pushes its parts and never descends into them.
    StatementParts(std::vector<ExpressionHandle>& expressions, std::vector<Statement*>& statements)
        : expressions(expressions), statements(statements)
    {}
    int visitEmptyStatement(EmptyStatement*) override { return 0; }
    int visitExprStatement(ExprStatement* s) override { return add(s->expr); }
    // All three header expressions and the body are queued; order does not matter, because the
    // caller only asks whether any part matches.
    int visitForStatement(ForStatement* s) override
    {
        add(s->init);
        add(s->cond);
        add(s->step);
        return add(s->body);
    }
    int visitIterationStatement(IterationStatement* s) override { return add(s->body); }
    int visitWhileStatement(WhileStatement* s) override
    {
        add(s->cond);
        return add(s->body);
    }
    int visitDoWhileStatement(DoWhileStatement* s) override
    {
        add(s->cond);
        return add(s->body);
    }
    int visitBlockStatement(BlockStatement* s) override
    {
        // The initialisers of the block's locals run with it.
        ScopeHandle frame = s->getScope();
        // The frame may be empty. Symbols without data, typedefs and functions are skipped, and
        // each remaining symbol is taken to be a VariableDecl whose initialiser is queued.
        for (int32_t k = 0; !frame.empty() && k < frame.getSize(); ++k) {
            SymbolHandle symbol = frame.getSymbol(k);
            if (symbol.getData() != nullptr && !hasBase(symbol.getType(), TypeHandle::typedefBase()) &&
                !hasBase(symbol.getType(), TypeHandle::functionBase()))
                add(static_cast<VariableDecl*>(symbol.getData())->initialiser);
        }
        for (Statement* inner : s->statements)
            add(inner);
        return 0;
    }
    // Switch, case and default are handled as blocks, so their scoped initialisers and inner
    // statements are queued the same way.
    int visitSwitchStatement(SwitchStatement* s) override { return visitBlockStatement(s); }
    int visitCaseStatement(CaseStatement* s) override { return visitBlockStatement(s); }
    int visitDefaultStatement(DefaultStatement* s) override { return visitBlockStatement(s); }
    int visitIfStatement(IfStatement* s) override
    {
        add(s->cond);
        add(s->trueCase);
        return add(s->falseCase);
    }
    int visitBreakStatement(BreakStatement*) override { return 0; }
    int visitContinueStatement(ContinueStatement*) override { return 0; }
    int visitReturnStatement(ReturnStatement* s) override { return add(s->value); }

private:
    // Empty handles and null statements are dropped here, so the stacks hold only real nodes; the
    // 0 lets visit methods return the call directly.
    int add(const ExpressionHandle& e)
    {
        if (!e.empty())
            expressions.push_back(e);
        return 0;
    }
    int add(Statement* s)
    {
        if (s != nullptr)
            statements.push_back(s);
        return 0;
    }
    std::vector<ExpressionHandle>& expressions;
    std::vector<Statement*>& statements;
};

// Whether the update, or the body of a function it calls (and so on),
// may set a clock to 1 or more: an assignment means the same inline and
// inside a function.  A value whose range is unknown there (a parameter,
// a local) may well be positive.
bool hasNonZeroClockAssignment(const RangeEvaluator& valuation, const ExpressionHandle& update,
                               std::set<const FunctionDecl*>& seen)
{
    // Expressions are drained first, last in first out. Only when none remain is one statement
    // popped and visited, which may push more of both kinds.
    std::vector<ExpressionHandle> pending{update};
    std::vector<Statement*> statements;
    StatementParts parts(pending, statements);
    while (!pending.empty() || !statements.empty()) {
        if (pending.empty()) {
            Statement* s = statements.back();
            statements.pop_back();
            s->accept(&parts);
            continue;
        }
        ExpressionHandle e = pending.back();
        pending.pop_back();
        // The update itself, or a child of a node, may be empty.
        if (e.empty())
            continue;
        // An assignment to a clock counts if the upper end of its right side's range is at least
        // 1. For example, x = 0 has upper bound 0 and the walk goes on, while x = n with n in
        // [0,5] has upper bound 5 and returns true. A range that cannot be worked out is counted
        // as positive.
        if (e.getKind() == KindAssign && hasBase(e[0].getType(), TypeHandle::clockBase())) {
            try {
                if (valuation.rangeOf(e[1]).upper >= 1)
                    return true;
            } catch (const UndefinedRangeException&) {
                return true;
            } catch (const InterpreterException&) {
                return true;
            }
        }
        // A call through a function symbol queues the function's body once. The seen set stops
        // repeated walks and keeps recursive functions from looping.
        if (e.getKind() == KindCall && !e[0].empty() && !e[0].getSymbol().empty() &&
            hasBase(e[0].getSymbol().getType(), TypeHandle::functionBase())) {
            auto* function = static_cast<const FunctionDecl*>(e[0].getSymbol().getData());
            if (function != nullptr && function->body != nullptr && seen.insert(function).second)
                statements.push_back(function->body);
        }
        // Every child is pushed, including call arguments and both sides of an assignment, so an
        // assignment nested inside an argument is still found.
        for (int32_t k = 0; k < e.getSize(); ++k)
            pending.push_back(e[k]);
    }
    return false;
}
}

namespace {
// Read only by the CommonBuilder constructor, so changing it affects builders made afterwards, not
// existing ones.
bool foldByDefault = true;
}

void setFoldingByDefault(bool on)
{
    foldByDefault = on;
}

bool foldingByDefault()
{
    return foldByDefault;
}

ObjectHandle<Constant> makeConstant(int32_t value)
{
    // The map is heap-allocated and never deleted, so it lives for the whole process. operator[]
    // creates an empty slot the first time a value is seen, and that slot is filled exactly once.
    static std::map<int32_t, ObjectHandle<Constant>>* constants = new std::map<int32_t, ObjectHandle<Constant>>();
    ObjectHandle<Constant>& slot = (*constants)[value];
    if (!slot)
        slot = ObjectHandle<Constant>(new Constant(value));
    return slot;
}

ObjectHandle<Expression> compileDiscreteExpression(Compiler& compiler, const ExpressionHandle& expr)
{
    // A literal constant node takes the cache directly. Otherwise the compiler is asked for a
    // fixed value, and only when it has none is plain code emitted.
    if (!expr.empty() && expr.getKind() == KindConstant)
        return makeConstant(expr.getValue());
    if (std::optional<int32_t> value = compiler.fixedValue(expr))
        return makeConstant(*value);
    return compiler.compileValue(expr);
}

int32_t countLocations(const std::list<ProcessDecl>& processes)
{
    // Counts in 64 bits and clamps to INT32_MAX; processes without a template add nothing. For
    // example, templates with 3 and 4 locations give 7.
    int64_t count = 0;
    for (const ProcessDecl& p : processes)
        if (p.templ != nullptr)
            count += static_cast<int64_t>(p.templ->locations.size());
    return count > INT32_MAX ? INT32_MAX : static_cast<int32_t>(count);
}

std::string expressionText(const ExpressionHandle& expr)
{
    return expr.empty() ? std::string() : expr.toString(true);
}

CommonBuilder::CommonBuilder(TimedAutomataSystem* model)
    : model(model), folding(foldingByDefault()), variables(new VariableTable())
{
    // The first table entry, a constant 0 with no parent or symbol, is the global frame. build
    // fetches it as variables->at(0), so it must exist before build runs.
    variables->addConstant(nullptr, SymbolHandle(), 0);
}

CommonBuilder::~CommonBuilder()
{
    formulas.clear();
    program = ObjectHandle<Program>();
    variables = ObjectHandle<VariableTable>();
    system = ObjectHandle<System>();
}

ObjectHandle<System> CommonBuilder::build()
{
    std::list<ProcessDecl>& processes = model->getProcesses();
    // Sized by the process count and the total number of locations. It has to exist before the
    // declarations are compiled, because compileProcess and compileLocation write into it.
    system = ObjectHandle<System>(
        new System(static_cast<int>(processes.size()), static_cast<unsigned>(countLocations(processes))));
    program = ObjectHandle<Program>(new Program(variables));
    // The global valuation holds only the model's constants; per-process valuations add their own
    // parameter mappings in compileProcess.
    RangeEvaluator valuation(model->getConstantValuation());
    Variable* global = variables->at(0);
    Compiler compiler(program, variables, valuation, global);
    compiler.setFolding(folding);
    declarations_t& globals = model->getGlobals();
    // Passes an empty mapping, so no global symbol is treated as a bound parameter. With a null
    // process, a location at global scope throws Bug; the empty prefix leaves global names
    // unqualified.
    compileDeclarations(global, valuation_t(), valuation, compiler, nullptr, "", globals.scope);
    compileProgressMeasures(globals.progress, compiler);
    // Compiled after every global declaration has its entry in the variables table.
    system->setInitialiser(compiler.compileInitialiser(globals));
    if (!model->getBeforeUpdate().empty())
        system->addBeforeUpdate(compiler.compileExpression(model->getBeforeUpdate()));
    if (!model->getAfterUpdate().empty())
        system->addAfterUpdate(compiler.compileExpression(model->getAfterUpdate()));
    return system;
}

void CommonBuilder::compileDeclarations(Variable* parent, const valuation_t& mapping, const RangeEvaluator& valuation,
                                        Compiler& compiler, Process* process, const std::string& prefix,
                                        const ScopeHandle& scope)
{
    // Symbols whose base matches none of the cases below still get an entry, a constant 0.
    for (int32_t k = 0; k < scope.getSize(); ++k) {
        SymbolHandle symbol = scope.getSymbol(k);
        TypeHandle type = symbol.getType();
        if (hasBase(type, TypeHandle::processBase())) {
            auto* declaration = static_cast<ProcessDecl*>(symbol.getData());
            if (declaration == nullptr)
                throw Bug("Process without declaration: %s", symbol.getName().c_str());
            compileProcess(parent, *declaration);
        } else if (hasBase(type, TypeHandle::locationBase())) {
            auto* declaration = static_cast<LocationDecl*>(symbol.getData());
            if (declaration == nullptr || process == nullptr)
                throw Bug("Location outside a process: %s", symbol.getName().c_str());
            compileLocation(parent, valuation, compiler, process, *declaration);
        } else if (hasBase(type, TypeHandle::functionBase())) {
            auto* declaration = static_cast<FunctionDecl*>(symbol.getData());
            if (declaration == nullptr)
                throw Bug("Function without declaration: %s", symbol.getName().c_str());
            compiler.compileFunction(*declaration);
        } else if (hasBase(type, TypeHandle::intBase()) || hasBase(type, TypeHandle::boolBase()) ||
                   hasBase(type, TypeHandle::arrayBase()) || hasBase(type, TypeHandle::clockBase()) ||
                   hasBase(type, TypeHandle::channelBase()) || hasBase(type, TypeHandle::recordBase())) {
            auto argument = mapping.find(symbol);
            // A reference parameter bound by the mapping becomes an alias. If the argument does
            // not resolve to a variable, a new anonymous constant holding the argument's value is
            // made and the alias points to it. Unbound or non-reference symbols get their own
            // storage.
            if (argument != mapping.end() && type.hasPrefix(PrefixReference)) {
                Variable* target = resolveVariable(parent, valuation, argument->second);
                if (target == nullptr)
                    target = variables->addConstant(nullptr, SymbolHandle(), valuation.evaluate(argument->second));
                // The alias holds the index of the variable it denotes.
                variables->addConstant(parent, symbol, target->index);
            } else
                compileVariable(parent, valuation, prefix + symbol.getName(), type, symbol);
        } else
            variables->addConstant(parent, symbol, 0);
    }
}

void CommonBuilder::compileVariable(Variable* parent, const RangeEvaluator& valuation, const std::string& name,
                                    const TypeHandle& type, const SymbolHandle& symbol, uint32_t inherited, int depth)
{
    // depth counts array and record nesting below the declared variable.
    if (depth > maxCompileNesting)
        refuseDeepType();
    // Constness and meta written on an array hold for its elements too.
    uint32_t prefix = inherited | (type.empty() ? 0u : type.getPrefix() & (PrefixConstant | PrefixMeta));
    if (hasBase(type, TypeHandle::arrayBase())) {
        // A size of zero or less creates the array entry with no elements.
        int32_t size = valuation.evaluate(type.getArraySize());
        Variable* array = variables->addConstant(parent, symbol, 0);
        for (int32_t k = 0; k < size; ++k)
            compileVariable(array, valuation, elementName(name, k), type.getSub(), SymbolHandle(), prefix, depth + 1);
    } else if (hasBase(type, TypeHandle::clockBase()))
        variables->addClock(parent, symbol, ClockInfo::addClock(name));
    else if (hasBase(type, TypeHandle::channelBase())) {
        // The channel id is kept as the constant's value; compileProcess later reads it back as
        // channel->value to build the sync sets.
        int id = ChannelInfo::addChannel(type.hasPrefix(PrefixUrgent), type.hasPrefix(PrefixBroadcast), name, 0);
        variables->addConstant(parent, symbol, id);
    } else if (hasBase(type, TypeHandle::recordBase())) {
        Variable* record = variables->addConstant(parent, symbol, 0);
        ScopeHandle fields = type.getRecordFields();
        for (int32_t k = 0; k < fields.getSize(); ++k) {
            SymbolHandle field = fields.getSymbol(k);
            compileVariable(record, valuation, fieldName(name, field.getName()), field.getType(), field, prefix,
                            depth + 1);
        }
    } else if (hasBase(type, TypeHandle::boolBase()) || hasBase(type, TypeHandle::intBase())) {
        // A constant is stored as a static entry and returns before any range is evaluated.
        if (prefix & PrefixConstant) {
            // A constant keeps every 32-bit value it can be given.
            variables->addStatic(parent, symbol, name, INT32_MIN, INT32_MAX);
            return;
        }
        // A bool ranges over [0,1]. An int missing either bound gets [-32767,32767], and an
        // inverted range such as [5,2] is narrowed to [5,5].
        IntRange range(0, 1);
        if (hasBase(type, TypeHandle::intBase())) {
            std::pair<ExpressionHandle, ExpressionHandle> bounds = type.getRange();
            range = bounds.first.empty() || bounds.second.empty() ? IntRange(-32767, 32767)
                                                                  : valuation.evaluateRange(bounds);
            if (range.upper < range.lower)
                range.upper = range.lower;
        }
        // Meta and regular integers go into separate tables.
        if (prefix & PrefixMeta)
            variables->addMeta(parent, symbol, VariableInfo::metas().add(name, range.lower, range.upper, 0));
        else
            variables->addRegular(parent, symbol, VariableInfo::integers().add(name, range.lower, range.upper, 0));
    } else
        throw Bug("Invalid variable type");
}

void CommonBuilder::compileProcess(Variable* parent, ProcessDecl& declaration)
{
    if (declaration.templ == nullptr)
        throw Bug("Process without template: %s", declaration.symbol.getName().c_str());
    TemplateDecl& templ = *declaration.templ;
    // The process frame's constant value is the process number.
    Variable* pv = variables->addConstant(parent, declaration.symbol, declaration.number);
    // Parameters resolve against this process's own mapping, layered over the model constants.
    RangeEvaluator valuation(model->getConstantValuation());
    valuation.addValuation(declaration.mapping);
    Compiler compiler(program, variables, valuation, pv);
    compiler.setFolding(folding);
    AccessAnalyser analyser(valuation, pv);

    std::string name = declaration.symbol.getName();
    // The locations vector is sized here and filled by compileLocation during compileDeclarations.
    // The edges below index it by location number, so declarations must be compiled first.
    ObjectHandle<Process> process(new Process(static_cast<int>(templ.locations.size()), name));
    process->index = declaration.number;
    compileDeclarations(pv, declaration.mapping, valuation, compiler, process.get(), name + ".", templ.scope);

    int number = 0;
    for (EdgeDecl& edge : templ.edges) {
        ObjectHandle<Transition> t(new Transition());
        // Transitions are numbered from 0 within each process, in edge order.
        t->number = number++;
        t->processIndex = declaration.number;
        // A missing source or target stays null.
        t->source = edge.source == nullptr ? nullptr : process->locations[static_cast<size_t>(edge.source->number)];
        t->target = edge.target == nullptr ? nullptr : process->locations[static_cast<size_t>(edge.target->number)];

        // The clock guard is built only from the part extractClockGuard returns. The data guard is
        // compiled from the whole guard: compileFixedGuard is tried first, and its null result
        // falls through to compileDiscreteExpression.
        ExpressionHandle clockPart = extractClockGuard(edge.guard);
        TCTLHandle clockGuard = clockPart.empty() ? alwaysTrue() : buildFormula(pv, valuation, compiler, clockPart);
        // An edge without a guard is always enabled; a guard such as id == 0
        // or x > K && id == pid, tested for every state the edge leaves,
        // runs without the interpreter.
        ObjectHandle<Expression> dataGuard =
            edge.guard.empty() ? ObjectHandle<Expression>(makeConstant(1)) : compiler.compileFixedGuard(edge.guard);
        if (!dataGuard)
            dataGuard = compileDiscreteExpression(compiler, edge.guard);
        t->setGuard(dataGuard, clockGuard, expressionText(edge.guard));
        // A missing update compiles to the shared constant 0.
        ObjectHandle<Expression> update =
            edge.assign.empty() ? ObjectHandle<Expression>(makeConstant(0)) : compiler.compileUpdate(edge.assign);
        t->setUpdate(update, expressionText(edge.assign));

        // Reads come from the guard, sync and update, writes only from the update. Each set is
        // split into clock indices and integer positions.
        VariableSet read;
        VariableSet written;
        analyser.collectReads(edge.guard, read);
        analyser.collectReads(edge.sync, read);
        analyser.collectReads(edge.assign, read);
        analyser.collectWrites(edge.assign, written);
        t->setClockSets(VariableTable::getClockIndices(read), VariableTable::getClockIndices(written));
        t->setVariableSets(VariableTable::getIntegerPositions(read), VariableTable::getIntegerPositions(written));

        // Without a sync, the label is the constant 0 with no channels and the text "tau".
        if (edge.sync.empty())
            t->setSync(makeConstant(0), std::set<int>(), "tau");
        else {
            VariableSet cells;
            // Only leaf constants, those with no children, count as channel ids; array or record
            // frames reached through the expression are skipped. A receive stores the negated id,
            // so channel 3 gives -3 when received and 3 when sent.
            analyser.collectCells(edge.sync[0], cells);
            std::set<int> channels;
            for (Variable* cell : cells) {
                auto* channel = dynamic_cast<ConstantVariable*>(cell);
                if (channel == nullptr || channel->firstChild != nullptr)
                    continue;
                channels.insert(edge.sync.getSync() == SyncReceive ? -channel->value : channel->value);
            }
            // A channel the model fixes is its id, read without the interpreter.
            std::optional<int32_t> fixed = compiler.fixedValue(edge.sync);
            t->setSync(fixed ? ObjectHandle<Expression>(makeConstant(*fixed)) : compiler.compileExpression(edge.sync),
                       channels, expressionText(edge.sync));
        }
        process->addTransition(t);
    }

    // The initial location is set only when the template names one with data.
    auto* initial = templ.init.empty() ? nullptr : static_cast<LocationDecl*>(templ.init.getData());
    if (initial != nullptr)
        process->initial = process->locations[static_cast<size_t>(initial->number)];
    // Stored at the slot of its process number, which must be within the count the System was
    // sized with.
    system->setProcess(declaration.number, process);
}

void CommonBuilder::compileLocation(Variable* parent, const RangeEvaluator& valuation, Compiler& compiler,
                                    Process* process, LocationDecl& location)
{
    TypeHandle type = location.symbol.getType();
    // add returns null once the location table is full.
    ControlState* state = system->locations.add(process->index, location.number, location.symbol.getName(),
                                                type.hasPrefix(PrefixCommitted), type.hasPrefix(PrefixUrgent));
    if (state == nullptr)
        throw TableLimitExceeded("locations", LocationTable::maxLocations);
    // The invariant is compiled in the process frame, so it can name that process's parameters and
    // locals.
    TCTLHandle invariant =
        location.invariant.empty() ? alwaysTrue() : buildFormula(parent, valuation, compiler, location.invariant);
    state->setInvariant(invariant, expressionText(location.invariant));
    // Makes the location reachable by name through the process frame.
    variables->addLocation(parent, location.symbol, process->index, state);
    process->setLocation(location.number, state);
}

void CommonBuilder::compileProgressMeasures(std::list<ProgressMeasure>& progress, Compiler& compiler)
{
    for (ProgressMeasure& entry : progress) {
        ObjectHandle<Expression> guard;
        // The guard is optional and stays an empty handle when absent; the measure is always
        // compiled.
        if (!entry.guard.empty())
            guard = compiler.compileValue(entry.guard);
        system->progressMeasures.push_back({guard, compiler.compileValue(entry.measure)});
    }
}

Variable* CommonBuilder::resolveVariable(Variable* scope, const Interpreter& valuation,
                                         const ExpressionHandle& argument)
{
    // Chains of commas and inline ifs are followed in a loop.
    ExpressionHandle e = argument;
    // Selectors are recorded from the outside inward while descending, then applied innermost
    // first once the identifier is found. For a[2].f, Dot(f) is recorded, then index 2, and the
    // lookup goes a, then child 2, then child f.
    std::vector<std::pair<int32_t, int32_t>> selectors;  // (kind, child number), outermost first
    while (!e.empty()) {
        int32_t kind = e.getKind();
        if (kind == KindIdentifier)
            break;
        if (kind == KindArrayIndex) {
            selectors.push_back({kind, valuation.evaluate(e[1])});
            e = e[0];
        } else if (kind == KindDot) {
            selectors.push_back({kind, e.getIndex()});
            e = e[0];
        } else if (kind == KindInlineIf)
            e = valuation.evaluate(e[0]) != 0 ? e[1] : e[2];
        else if (kind == KindComma)
            e = e[1];
        else
            return nullptr;
    }
    if (e.empty() || scope == nullptr)
        return nullptr;
    Variable* v = scope->lookup(e.getSymbol());
    for (auto it = selectors.rbegin(); it != selectors.rend() && v != nullptr; ++it)
        v = it->second < 0 ? nullptr : v->getChild(it->second);
    return v;
}

bool CommonBuilder::hasNonZeroClockAssignments() const
{
    // Each process gets a fresh valuation with its mapping, and each edge a fresh seen set, so a
    // function called from two edges is walked twice. The scan stops at the first edge that
    // matches.
    for (ProcessDecl& declaration : model->getProcesses()) {
        if (declaration.templ == nullptr)
            continue;
        RangeEvaluator valuation(model->getConstantValuation());
        valuation.addValuation(declaration.mapping);
        for (EdgeDecl& edge : declaration.templ->edges) {
            std::set<const FunctionDecl*> seen;
            if (hasNonZeroClockAssignment(valuation, edge.assign, seen))
                return true;
        }
    }
    return false;
}
