/*
 * Checks the types in a built model and rewrites its initialisers into normal form, reporting
 * every finding through the error collector. The constructor has to run its steps in a fixed
 * order. First it fills `persistent` with every non-constant variable and every reference or
 * non-constant template parameter. Next it gathers what each function changes. Only then are
 * expressions judged: `isConstant` and `isSideEffectFree` need both. Declarations are then visited
 * in order, and each constant records its initialiser in the system's constant valuation. Later
 * sizes and ranges evaluate against that valuation through one lazily made interpreter.
 */
#include "modellang/typechecker.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace KLOB {

namespace {

// Gives an empty handle for an empty type instead of asking it for a base, so callers can compare
// bases without checking for emptiness first.
TypeHandle baseOf(const TypeHandle& type)
{
    return type.empty() ? TypeHandle() : type.getBase();
}

// The field name an element of a braced initialiser was written with; the
// list's record type carries one field per element.
std::string elementName(const ExpressionHandle& list, int32_t i)
{
    // Gives an empty name when the list's type is not a record or has no field at index i. Callers
    // treat an empty name as a positional element.
    TypeHandle type = list.getType();
    if (baseOf(type) != TypeHandle::recordBase())
        return std::string();
    ScopeHandle fields = type.getRecordFields();
    if (fields.empty() || i >= fields.getSize())
        return std::string();
    return fields.getSymbol(i).getName();
}

}  // namespace

// A variable counts as persistent unless its type carries the constant prefix. A variable with no
// type counts as persistent too, so expressions that write it are never taken for side-effect
// free.
void PersistentVariables::visitVariableDecl(VariableDecl& variable)
{
    TypeHandle type = variable.symbol.getType();
    if (type.empty() || !type.hasPrefix(PrefixConstant))
        persistent.insert(variable.symbol);
}

void PersistentVariables::visitTemplateEnd(TemplateDecl& templ)
{
    // Reads the parameters from the template's function type when the template has a symbol, and
    // otherwise from its own parameter scope.
    TypeHandle type = templ.symbol.empty() ? TypeHandle() : templ.symbol.getType();
    ScopeHandle parameters = type.empty() ? templ.parameters : type.getParameters();
    if (parameters.empty())
        return;
    for (int32_t i = 0; i < parameters.getSize(); ++i) {
        SymbolHandle parameter = parameters.getSymbol(i);
        TypeHandle t = parameter.getType();
        // A constant value parameter is fixed for each instance, so only reference, non-constant
        // or untyped parameters join the persistent set.
        if (t.empty() || t.hasPrefix(PrefixReference) || !t.hasPrefix(PrefixConstant))
            persistent.insert(parameter);
    }
}

InitialiserException::InitialiserException(const ExpressionHandle& expression, const char* text) noexcept
    : expression(expression)
{
    // strncpy does not terminate a text that fills the buffer, so the last byte is set by hand.
    // Longer messages are cut to the buffer size minus one.
    std::strncpy(message, text, sizeof message - 1);
    message[sizeof message - 1] = '\0';
}

TypeChecker::TypeChecker(TimedAutomataSystem* system, ErrorCollector* errors) : ContextVisitor(errors), system(system)
{
    // Must come before any check: isConstant and isSideEffectFree both test against the set filled
    // here.
    system->accept(persistent);
    // Whether an initialiser has side effects depends on what the functions
    // it calls change, and functions are visited after the variables.
    collectAllChanges();
    // The before and after update expressions are not part of any declaration, so they are typed
    // here once.
    computeExpressionType(system->getBeforeUpdate());
    computeExpressionType(system->getAfterUpdate());
}

TypeChecker::~TypeChecker() = default;

void TypeChecker::collectAllChanges()
{
    // A function calls only functions declared before it: declaration order
    // sees every callee complete.
    auto collect = [](std::list<FunctionDecl>& functions) {
        for (FunctionDecl& function : functions)
            collectChanges(function);
    };
    // Global functions come before template functions, so a template function that calls a global
    // one finds that callee's changes already complete.
    collect(system->getGlobals().functions);
    for (TemplateDecl& templ : system->getTemplates())
        collect(templ.functions);
}

void TypeChecker::collectChanges(FunctionDecl& function)
{
    // A write reaches the variable at the root of its left value.  Roots
    // the function declares itself (parameters, locals, loop variables)
    // are its own: a write to a value parameter or a local changes nothing
    // outside, and one through a reference parameter is a write to the
    // argument, which each call adds for itself.
    function.changes.clear();
    // A function without a body keeps an empty change set, so calling it counts as changing
    // nothing.
    if (function.body == nullptr)
        return;
    CollectChangesVisitor changes(function.changes);
    function.body->accept(&changes);
    // Removes the roots the body declared itself, as the visitor reports them, then removes the
    // parameters from the function's type. What is left are globals and template-level variables.
    for (const SymbolHandle& own : changes.declared())
        function.changes.erase(own);
    TypeHandle type = function.symbol.getType();
    ScopeHandle parameters = type.empty() ? ScopeHandle() : type.getParameters();
    for (int32_t i = 0; !parameters.empty() && i < parameters.getSize(); ++i)
        function.changes.erase(parameters.getSymbol(i));
}

const Interpreter& TypeChecker::constants()
{
    // The checker only replaces initialisers by normal forms of equal value,
    // so one interpreter over the valuation serves the whole check.
    if (!constantInterpreter)
        constantInterpreter = std::make_unique<Interpreter>(system->getConstantValuation());
    return *constantInterpreter;
}

bool TypeChecker::isSideEffectFree(const ExpressionHandle& e) const
{
    // An empty expression is side-effect free. Otherwise the question is only whether it writes a
    // persistent variable; writes to function locals do not count.
    return e.empty() || !e.changesAnyOf(persistent.variables());
}

bool TypeChecker::isConstant(const ExpressionHandle& e) const
{
    // Constant here means free of persistent variables, free of the current function's parameters
    // and locals, and free of calls. Whether it can actually be evaluated is a separate question.
    if (e.empty())
        return true;
    if (e.dependsOnAnyOf(persistent.variables()))
        return false;
    // functionLocals is filled only while visitFunctionDecl walks a body, so outside functions
    // this test is skipped.
    if (!functionLocals.empty() && e.dependsOnAnyOf(functionLocals))
        return false;
    return !containsCall(e);
}

void TypeChecker::typeCheckExpression(ExpressionHandle expression)
{
    computeExpressionType(expression);
}

void TypeChecker::visitVariableDecl(VariableDecl& variable)
{
    checkVariable(variable);
    TypeHandle type = variable.symbol.getType();
    // Recorded after checkVariable, so a constant whose initialiser was normalised is stored in
    // its list form. When normalising failed, the initialiser as written is stored. Later
    // declarations evaluate sizes and ranges through this entry, which is why declaration order
    // matters.
    if (!type.empty() && type.hasPrefix(PrefixConstant))
        system->getConstantValuation()[variable.symbol] = variable.initialiser;
}

void TypeChecker::checkVariable(VariableDecl& variable)
{
    // Order of findings: the type first, then the size limit, then the initialiser.
    pointAtDeclaration();
    checkType(variable.symbol.getType(), false);
    checkCellCount(variable.symbol);
    checkInitialiser(variable);
}

namespace {

// The cells of a value of the type, saturated just above the limit; sizes
// that cannot be evaluated now count as one.  The type is walked with an
// explicit stack: array levels and record nesting may be arbitrarily deep.
int64_t cellCount(const TypeHandle& type, const Interpreter& constants)
{
    // For int x[3][4]: the entry (x,1) becomes (int[4],3), then (int,12), so the sum is 12. For a
    // record {int a; int b[2];} in an array of 3: (record,3), then a adds 3 and b becomes (int,6),
    // giving 9. A size below 1 adds its occurrence count once, like a scalar. The loop stops once
    // the sum reaches limit.
    const int64_t limit = maxVariableCells + 1;
    // Each entry: a type and the number of times it occurs (the product of
    // the sizes of the arrays around it), capped at the limit.
    std::vector<std::pair<TypeHandle, int64_t>> pending{{type, 1}};
    int64_t sum = 0;
    while (!pending.empty() && sum < limit) {
        auto [t, times] = pending.back();
        pending.pop_back();
        TypeHandle base = t.empty() ? TypeHandle() : t.getBase();
        if (!t.empty() && base == TypeHandle::arrayBase()) {
            int64_t n = 1;
            try {
                // Either exception leaves n at 1, so a size that depends on a template parameter
                // counts as a single level.
                n = constants.evaluate(t.getArraySize());
            } catch (const InterpreterException&) {
            } catch (const UndefinedRangeException&) {
            }
            if (n < 1) {
                sum += times;
                continue;
            }
            // Capping the product at limit keeps the multiplication of nested sizes bounded while
            // the walk continues.
            pending.emplace_back(t.getSub(), std::min(times * n, limit));
            continue;
        }
        if (!t.empty() && base == TypeHandle::recordBase()) {
            ScopeHandle fields = t.getRecordFields();
            int32_t size = fields.empty() ? 0 : fields.getSize();
            // An empty record still takes one cell per occurrence.
            if (size == 0)
                sum += times;
            // Pushed in reverse so the fields pop in declaration order.
            for (int32_t i = size - 1; i >= 0; --i)
                pending.emplace_back(fields.getSymbol(i).getType(), times);
            continue;
        }
        sum += times;
    }
    return std::min(sum, limit);
}

// Whether an array occurs in the type, through records too.
bool containsArray(const TypeHandle& type)
{
    TypeHandle base = type.empty() ? TypeHandle() : type.getBase();
    // Scalars return at once without allocating the stack.
    if (base != TypeHandle::arrayBase() && base != TypeHandle::recordBase())
        return false;
    std::vector<TypeHandle> pending{type};
    while (!pending.empty()) {
        TypeHandle t = pending.back();
        pending.pop_back();
        TypeHandle base = t.empty() ? TypeHandle() : t.getBase();
        if (base == TypeHandle::arrayBase())
            return true;
        if (base == TypeHandle::recordBase()) {
            ScopeHandle fields = t.getRecordFields();
            for (int32_t i = 0; !fields.empty() && i < fields.getSize(); ++i)
                pending.push_back(fields.getSymbol(i).getType());
        }
    }
    return false;
}

}  // namespace

void TypeChecker::checkCellCount(const SymbolHandle& symbol)
{
    TypeHandle type = symbol.getType();
    // Only arrays can hold more than a few cells.
    if (type.empty() || !containsArray(type) || cellCount(type, constants()) <= maxVariableCells)
        return;
    // For a top-level array the report points at its size expression. Otherwise it points at an
    // identifier made for the symbol, which has an empty source position.
    ExpressionHandle at = type.getBase() == TypeHandle::arrayBase()
                              ? type.getArraySize()
                              : ExpressionHandle::createIdentifier(SourcePosition{}, symbol);
    reportError(at, "Array too large: a variable may have at most " + std::to_string(maxVariableCells) + " elements");
}

void TypeChecker::checkType(const TypeHandle& type, bool inRecord)
{
    // A scalar needs no stack.
    TypeHandle scalar = baseOf(type);
    // A bare integer goes straight to the range check; types other than int, array or record need
    // no check.
    if (scalar == TypeHandle::intBase()) {
        checkRange(type, inRecord);
        return;
    }
    if (scalar != TypeHandle::arrayBase() && scalar != TypeHandle::recordBase())
        return;
    // An explicit stack: array levels and nested records can be as deep as
    // the text makes them.  An array's size is evaluated after its element
    // type was checked, so the findings keep the order of a nested walk.
    struct Task
    {
        TypeHandle type;
        bool inRecord;
        bool evaluateSize;
    };
    std::vector<Task> tasks{{type, inRecord, false}};
    while (!tasks.empty()) {
        // For int[0,3] a[2][5]: popping a2 checks the constant 2 and pushes (a2, evaluate) and
        // then (a5). Popping a5 checks 5 and pushes (a5, evaluate) and then (int). The int range
        // is then checked, then size 5 is evaluated, then size 2.
        Task task = tasks.back();
        tasks.pop_back();
        TypeHandle base = baseOf(task.type);
        if (task.evaluateSize) {
            checkArraySize(task.type.getArraySize(), task.inRecord);
        } else if (base == TypeHandle::intBase()) {
            checkRange(task.type, task.inRecord);
        } else if (base == TypeHandle::arrayBase()) {
            checkIntegerConstant(task.type.getArraySize());
            tasks.push_back({task.type, task.inRecord, true});
            tasks.push_back({task.type.getSub(), task.inRecord, false});
        } else if (base == TypeHandle::recordBase()) {
            ScopeHandle fields = task.type.getRecordFields();
            // Fields are pushed last-first so they come off in declaration order. Every field is
            // checked as inRecord, so a record inside an array inside a record keeps that flag.
            for (int32_t i = fields.empty() ? 0 : fields.getSize(); i-- > 0;)
                tasks.push_back({fields.getSymbol(i).getType(), true, false});
        }
    }
}

void TypeChecker::checkRange(const TypeHandle& type, bool inRecord)
{
    auto range = type.getRange();
    // An integer type with no range has nothing to check.
    if (range.first.empty())
        return;
    // Literal bounds (the common case, the default range of int among
    // them) need neither typing nor the interpreter.
    if (range.first.getKind() == KindConstant && range.second.getKind() == KindConstant) {
        if (range.second.getValue() < range.first.getValue()) {
            reportError(range.first, "Invalid integer range");
            reportError(range.second, "Invalid integer range");
        }
        return;
    }
    // Both bounds are typed and checked before evaluating, so each gets its own typing report.
    bool lowerChecked = checkIntegerConstant(range.first);
    bool upperChecked = checkIntegerConstant(range.second);
    int32_t lower = 0;
    int32_t upper = 0;
    bool lowerKnown = evaluateConstant(range.first, lower);
    bool upperKnown = evaluateConstant(range.second, upper);
    if (lowerKnown && upperKnown) {
        if (upper < lower) {
            reportError(range.first, "Invalid integer range");
            reportError(range.second, "Invalid integer range");
        }
    } else if (inRecord) {
        reportError(range.first, "Parameterised types not allowed in records.");
        reportError(range.second, "Parameterised types not allowed in records.");
    } else {
        // A bound may wait for a template parameter; one that does not
        // would end the compiler instead.
        if (!lowerKnown && lowerChecked && !dependsOnUnknown(range.first))
            reportError(range.first, "Constant expression cannot be evaluated");
        if (!upperKnown && upperChecked && !dependsOnUnknown(range.second))
            reportError(range.second, "Constant expression cannot be evaluated");
    }
}

void TypeChecker::checkArraySize(const ExpressionHandle& size, bool inRecord)
{
    // Stays 0 when evaluation throws, and the caller then looks only at the reason.
    int32_t value = 0;
    if (evaluateConstant(size, value)) {
        if (value < 1)
            reportError(size, "Invalid array size");
    } else if (inRecord) {
        reportError(size, "Parameterised types not allowed in records.");
    } else if (isInteger(size) && isConstant(size) && !dependsOnUnknown(size)) {
        reportError(size, "Constant expression cannot be evaluated");
    }
}

bool TypeChecker::evaluateConstant(const ExpressionHandle& e, int32_t& value)
{
    // Only interpreter failures are caught; value is written only when evaluation returns.
    try {
        value = constants().evaluate(e);
        return true;
    } catch (const InterpreterException&) {
        return false;
    }
}

bool TypeChecker::dependsOnUnknown(const ExpressionHandle& root)
{
    // Through the constants it names, down to their initialisers: what is
    // left unknown is a template parameter.
    const valuation_t& valuation = system->getConstantValuation();
    // The seen set makes each constant count once, so shared constants are not walked again and
    // constants that name each other still end the walk.
    std::set<SymbolHandle> seen;
    std::vector<ExpressionHandle> pending{root};
    while (!pending.empty()) {
        ExpressionHandle e = pending.back();
        pending.pop_back();
        if (e.empty())
            continue;
        if (e.getKind() == KindIdentifier) {
            SymbolHandle symbol = e.getSymbol();
            if (!seen.insert(symbol).second)
                continue;
            auto found = valuation.find(symbol);
            // An identifier counts as unknown when the valuation has no entry for it, its entry is
            // empty, or its initialiser is not constant by isConstant. Template parameters are the
            // usual case.
            if (found == valuation.end() || found->second.empty() || !isConstant(found->second))
                return true;
            pending.push_back(found->second);
            continue;
        }
        // For any other expression the operands are walked; leaves without operands add nothing.
        for (int32_t i = 0; i < e.getSize(); ++i)
            pending.push_back(e.get(i));
    }
    return false;
}

bool TypeChecker::checkIntegerConstant(ExpressionHandle e)
{
    // Gives true only when the expression was typed, is an integer and is constant. The first test
    // that fails is the only one reported.
    if (!computeExpressionType(e))
        return false;
    if (!isInteger(e)) {
        reportError(e, "Integer expression expected");
        return false;
    }
    if (!isConstant(e)) {
        reportError(e, "Constant expression expected");
        return false;
    }
    return true;
}

void TypeChecker::checkInitialiser(VariableDecl& variable)
{
    ExpressionHandle e = variable.initialiser;
    // A variable with no initialiser, or with one that could not be typed, is left as is. The
    // typing failure has already been reported.
    if (e.empty() || !computeExpressionType(e))
        return;
    if (!isConstant(e)) {
        reportError(e, "Constant expression expected");
    } else if (!isSideEffectFree(e)) {
        reportError(e, "Initialiser must not have side effects");
    } else {
        // On success the initialiser is replaced by its normal form. On failure it stays as
        // written, and the report points at the exception's own expression, which may be an
        // element deep inside.
        try {
            variable.initialiser = normaliseInitialiser(variable.symbol.getType(), e);
        } catch (const InitialiserException& failure) {
            reportError(failure.expression, failure.what());
        }
    }
}

ExpressionHandle TypeChecker::normaliseInitialiser(const TypeHandle& type, const ExpressionHandle& e)
{
    TypeHandle base = baseOf(type);
    // A bool accepts any integer-typed expression and keeps it as written.
    if (base == TypeHandle::boolBase()) {
        if (!isInteger(e))
            throw InitialiserException(e, "Invalid initialiser");
        return e;
    }
    if (base == TypeHandle::intBase()) {
        if (!isInteger(e))
            throw InitialiserException(e, "Invalid initialiser");
        // A local may start from a parameter: a value that is no constant
        // is not known now (and asking the interpreter would cost a throw).
        if (!type.getRange().first.empty() && isConstant(e)) {
            bool outside = false;
            try {
                int32_t value = constants().evaluate(e);
                outside = !constants().evaluateRange(type.getRange()).contains(value);
            } catch (const InterpreterException&) {
                // A value or range that is not known now is not tested.
            }
            if (outside)
                throw InitialiserException(e, "Initialiser is out of range");
        }
        return e;
    }
    if (base == TypeHandle::arrayBase()) {
        if (e.getKind() != KindList)
            throw InitialiserException(e, "Invalid array initialiser");
        int32_t size = 0;
        try {
            // The declared size must be known now to compare the element count with it.
            size = constants().evaluate(type.getArraySize());
        } catch (const InterpreterException&) {
            throw InitialiserException(e, "Arrays with parameterized size cannot have an initialiser");
        }
        int32_t count = e.getSize();
        // For int a[3]: {1,2,3,4} is rejected here before any element is normalised. {1,2}
        // normalises both elements and then fails for missing fields.
        if (count > size)
            throw InitialiserException(e, "Excess elements in array initialiser");
        std::vector<ExpressionHandle> elements;
        for (int32_t i = 0; i < count; ++i) {
            ExpressionHandle element = e.get(i);
            // Array elements are positional, so any element written with a field name is rejected.
            if (!elementName(e, i).empty())
                throw InitialiserException(element, "Unknown field specified in initialiser");
            elements.push_back(normaliseInitialiser(type.getSub(), element));
        }
        if (count < size)
            throw InitialiserException(e, "Missing fields in initialiser");
        return ExpressionHandle::createNary(e.getPosition(), KindList, elements, type);
    }
    if (base == TypeHandle::recordBase()) {
        ScopeHandle fields = type.getRecordFields();
        TypeHandle given = e.getType();
        // A record value of the very same field scope, such as another variable of the type, is
        // kept whole.
        if (baseOf(given) == TypeHandle::recordBase() && given.getRecordFields() == fields)
            return e;
        if (e.getKind() != KindList)
            throw InitialiserException(e, "Invalid initialiser for struct");
        int32_t fieldCount = fields.empty() ? 0 : fields.getSize();
        std::vector<ExpressionHandle> slots(fieldCount);
        int32_t position = 0;
        // position follows the last element and moves past it each round. For fields a, b, c, d,
        // {1, c: 2, 3} fills a, then c, then d, and the missing b then makes the initialiser
        // incomplete.
        for (int32_t i = 0; i < e.getSize(); ++i, ++position) {
            ExpressionHandle element = e.get(i);
            std::string name = elementName(e, i);
            if (!name.empty()) {
                position = fields.empty() ? -1 : fields.getIndexOf(name);
                // Unknown fields, excess elements and duplicates are reported directly rather than
                // thrown. After an unknown or excess element the loop stops, and any field left
                // empty then throws below.
                if (position == -1) {
                    reportError(element, "Unknown field");
                    break;
                }
            }
            if (position >= fieldCount) {
                reportError(element, "Excess elements in intialiser");
                break;
            }
            if (!slots[position].empty())
                reportError(element, "Multiple initialisers for field");
            else
                slots[position] = normaliseInitialiser(fields.getSymbol(position).getType(), element);
        }
        // Every field needs a value; the thrown report points at the whole list.
        for (const ExpressionHandle& slot : slots)
            if (slot.empty())
                throw InitialiserException(e, "Incomplete initialiser");
        return ExpressionHandle::createNary(e.getPosition(), KindList, slots, type);
    }
    return e;
}

void TypeChecker::visitLocationDecl(LocationDecl& location)
{
    // Locations without an invariant are skipped.
    ExpressionHandle invariant = location.invariant;
    if (invariant.empty())
        return;
    // Reports about the invariant are placed by this pointer until it is moved.
    pointAtInvariant(location);
    if (computeExpressionType(invariant)) {
        if (!isInvariant(invariant))
            reportError(invariant, "Invalid invariant expression");
        if (!isSideEffectFree(invariant))
            reportError(invariant, "Invariant must be side effect free");
    }
}

void TypeChecker::visitEdgeDecl(EdgeDecl& edge)
{
    ExpressionHandle guard = edge.guard;
    pointAtGuard(edge);
    // The guard is typed whether or not it is empty; whether typing succeeded is kept for the
    // clock-guard test below.
    bool guardTyped = computeExpressionType(guard);
    if (guardTyped) {
        if (!isGuard(guard))
            reportError(guard, "Invalid guard");
        else if (!isSideEffectFree(guard))
            reportError(guard, "Guard must be side effect free");
    }

    ExpressionHandle sync = edge.sync;
    if (!sync.empty()) {
        pointAtSync(edge);
        if (computeExpressionType(sync)) {
            // The channel is the sync's first operand; a sync without operands is reported at the
            // sync itself.
            ExpressionHandle channel = sync.getSize() > 0 ? sync.get(0) : ExpressionHandle();
            TypeHandle channelType = channel.empty() ? TypeHandle() : channel.getType();
            if (baseOf(channelType) != TypeHandle::channelBase()) {
                reportError(channel.empty() ? sync : channel, "Channel expected");
            } else if (!isSideEffectFree(sync)) {
                reportError(sync, "Synchronisation must be side effect free");
            } else if (guardTyped && !guard.empty() && !isInteger(guard)) {
                // A guard that could not be typed has already been reported
                // and says nothing about clocks.
                if (channelType.hasPrefix(PrefixUrgent))
                    reportError(sync, "Clock guards are not allowed on urgent edges.");
                else if (channelType.hasPrefix(PrefixBroadcast) && sync.getSync() == SyncReceive)
                    reportError(sync, "Clock guards are not allowed on broadcast receivers.");
            }
        }
    }

    ExpressionHandle update = edge.assign;
    pointAtUpdate(edge);
    if (!update.empty() && computeExpressionType(update)) {
        if (!isInteger(update) && !isClock(update) && !isRecord(update) && !isVoid(update))
            reportError(update, "Invalid assignment expression");
        // An update that is the constant 1 passes without a warning, while any other update that
        // writes nothing persistent draws one.
        bool placeholder = update.getKind() == KindConstant && update.getValue() == 1;
        if (!placeholder && isSideEffectFree(update))
            reportWarning(update, "Expression does not have any effect");
    }
    pointAtNothing();
}

void TypeChecker::visitInstanceDecl(InstanceDecl& instance)
{
    pointAtInstantiation();
    // The interpreter sees the global constants plus this instance's parameter mapping, so
    // checkArgument can evaluate types that depend on earlier parameters.
    Interpreter interpreter(system->getConstantValuation());
    interpreter.addValuation(instance.mapping);
    for (auto& [parameter, argument] : instance.mapping) {
        if (!computeExpressionType(argument))
            continue;
        if (!isSideEffectFree(argument)) {
            reportError(argument, "Argument must be side effect free");
            continue;
        }
        TypeHandle type = parameter.getType();
        bool reference = !type.empty() && type.hasPrefix(PrefixReference);
        bool constant = !type.empty() && type.hasPrefix(PrefixConstant);
        // A constant reference parameter accepts a constant argument. Any other reference needs a
        // fixed reference, and a value parameter needs a constant argument; every other case is
        // reported as incompatible.
        if (reference && constant && isConstant(argument)) {
            checkArgument(interpreter, type, argument);
        } else if ((reference && !isFixedReference(argument)) || (!reference && !isConstant(argument))) {
            reportError(argument, "Incompatible argument");
        } else {
            checkArgument(interpreter, type, argument);
        }
    }
}

void TypeChecker::visitFunctionDecl(FunctionDecl& function)
{
    pointAtDeclaration();
    // Parameters and locals become functionLocals so isConstant treats them as varying inside the
    // body. returnType is set for visitReturnStatement. Both are cleared after the walk so later
    // checks outside functions are not affected.
    functionLocals.clear();
    TypeHandle type = function.symbol.getType();
    returnType = type.empty() ? TypeHandle() : type.getReturnType();
    ScopeHandle parameters = type.empty() ? ScopeHandle() : type.getParameters();
    for (int32_t i = 0; !parameters.empty() && i < parameters.getSize(); ++i)
        functionLocals.insert(parameters.getSymbol(i));
    for (VariableDecl& local : function.variables)
        functionLocals.insert(local.symbol);
    // The changes of every function were collected before the walk.
    if (function.body != nullptr)
        function.body->accept(this);
    functionLocals.clear();
    returnType = TypeHandle();
    pointAtNothing();
}

void TypeChecker::typeCheckProperty(ExpressionHandle formula)
{
    pointAtNothing();
    // Typing failures were already reported; nothing more is said about that formula.
    if (!computeExpressionType(formula))
        return;
    if (!isSideEffectFree(formula))
        reportError(formula, "Property must be side effect free");
    bool constraint;
    // For a leads-to formula both operands must be constraints. Any other formula must be a
    // constraint as a whole.
    if (!formula.empty() && formula.getKind() == KindLeadsTo)
        constraint = formula.getSize() == 2 && isConstraint(formula.get(0)) && isConstraint(formula.get(1));
    else
        constraint = isConstraint(formula);
    if (!constraint)
        reportError(formula, "Property must be a constraint");
}

void TypeChecker::checkFunctionExpression(const ExpressionHandle& e)
{
    // Accepts the same kinds of expression as an edge update: integer, clock, record or void.
    if (!isInteger(e) && !isClock(e) && !isRecord(e) && !isVoid(e))
        reportError(e, "Invalid expression in function");
}

void TypeChecker::checkCondition(const ExpressionHandle& e)
{
    // Conditions only need an integer type; bool is taken to be one of the integer types.
    if (!isInteger(e))
        reportError(e, "Boolean expected here");
}

int TypeChecker::visitEmptyStatement(EmptyStatement*)
{
    return 0;
}

int TypeChecker::visitExprStatement(ExprStatement* statement)
{
    if (!statement->expr.empty() && computeExpressionType(statement->expr))
        checkFunctionExpression(statement->expr);
    return 0;
}

int TypeChecker::visitForStatement(ForStatement* statement)
{
    // Init, condition and step are each optional, and each is checked only when it could be typed.
    if (!statement->init.empty() && computeExpressionType(statement->init))
        checkFunctionExpression(statement->init);
    if (!statement->cond.empty() && computeExpressionType(statement->cond))
        checkCondition(statement->cond);
    if (!statement->step.empty() && computeExpressionType(statement->step))
        checkFunctionExpression(statement->step);
    if (statement->body != nullptr)
        statement->body->accept(this);
    return 0;
}

int TypeChecker::visitIterationStatement(IterationStatement* statement)
{
    // The loop runs over the values of its variable's type, so that type
    // must be an integer type with constant bounds.
    SymbolHandle variable = statement->symbol;
    if (!variable.empty()) {
        TypeHandle type = variable.getType();
        TypeHandle base = baseOf(type);
        // Bool is accepted alongside int. An int without a range is not checked further.
        if (base != TypeHandle::intBase() && base != TypeHandle::boolBase()) {
            reportError(ExpressionHandle::createIdentifier(statement->position, variable),
                        "Loop variable must have an integer type");
        } else if (base == TypeHandle::intBase() && !type.getRange().first.empty()) {
            // An empty range is a loop that never runs, not a fault.
            checkIntegerConstant(type.getRange().first);
            checkIntegerConstant(type.getRange().second);
        }
    }
    if (statement->body != nullptr)
        statement->body->accept(this);
    return 0;
}

int TypeChecker::visitWhileStatement(WhileStatement* statement)
{
    if (!statement->cond.empty() && computeExpressionType(statement->cond))
        checkCondition(statement->cond);
    if (statement->body != nullptr)
        statement->body->accept(this);
    return 0;
}

int TypeChecker::visitDoWhileStatement(DoWhileStatement* statement)
{
    if (!statement->cond.empty() && computeExpressionType(statement->cond))
        checkCondition(statement->cond);
    if (statement->body != nullptr)
        statement->body->accept(this);
    return 0;
}

void TypeChecker::checkBlock(BlockStatement* block)
{
    // Symbols declared in the block are checked before its statements. Each symbol's type and size
    // are checked even when it has no declaration data.
    ScopeHandle scope = block->getScope();
    for (int32_t i = 0; !scope.empty() && i < scope.getSize(); ++i) {
        SymbolHandle symbol = scope.getSymbol(i);
        TypeHandle type = symbol.getType();
        checkType(type, false);
        checkCellCount(symbol);
        // Only symbols carrying a VariableDecl have an initialiser to normalise; symbols without
        // data, type names and functions are skipped.
        if (symbol.getData() == nullptr || baseOf(type) == TypeHandle::typedefBase() ||
            baseOf(type) == TypeHandle::functionBase())
            continue;
        // Locals need no constant initialiser, only one of their type.
        VariableDecl* variable = static_cast<VariableDecl*>(symbol.getData());
        ExpressionHandle e = variable->initialiser;
        if (e.empty() || !computeExpressionType(e))
            continue;
        try {
            // Unlike checkInitialiser, neither constancy nor side effects are demanded here: a
            // local may start from a parameter or a call.
            variable->initialiser = normaliseInitialiser(type, e);
        } catch (const InitialiserException& failure) {
            reportError(failure.expression, failure.what());
        }
    }
    for (Statement* statement : *block)
        if (statement != nullptr)
            statement->accept(this);
}

int TypeChecker::visitBlockStatement(BlockStatement* statement)
{
    checkBlock(statement);
    return 0;
}

int TypeChecker::visitSwitchStatement(SwitchStatement* statement)
{
    // The switch value is only typed, with no integer test, and then the switch is walked as a
    // block whose scope and statements are checked.
    computeExpressionType(statement->cond);
    checkBlock(statement);
    return 0;
}

int TypeChecker::visitCaseStatement(CaseStatement* statement)
{
    // The case label is typed the same way, without further tests, before its statements are
    // checked.
    computeExpressionType(statement->cond);
    checkBlock(statement);
    return 0;
}

int TypeChecker::visitDefaultStatement(DefaultStatement* statement)
{
    checkBlock(statement);
    return 0;
}

int TypeChecker::visitIfStatement(IfStatement* statement)
{
    if (!statement->cond.empty() && computeExpressionType(statement->cond))
        checkCondition(statement->cond);
    // Either branch may be missing; the false branch is visited only when an else was written.
    if (statement->trueCase != nullptr)
        statement->trueCase->accept(this);
    if (statement->falseCase != nullptr)
        statement->falseCase->accept(this);
    return 0;
}

int TypeChecker::visitBreakStatement(BreakStatement*)
{
    return 0;
}

int TypeChecker::visitContinueStatement(ContinueStatement*)
{
    return 0;
}

int TypeChecker::visitReturnStatement(ReturnStatement* statement)
{
    // The caller types the call by the declared return type, so a value
    // that does not fit it would be taken for something it is not.
    if (!statement->value.empty() && computeExpressionType(statement->value) &&
        !isAssignable(returnType, statement->value.getType()))
        reportError(statement->value, "Incompatible return value");
    return 0;
}

}  // namespace KLOB
