/*
 * Builds the records of a TimedAutomataSystem by appending them to std::lists, whose elements keep
 * their address, and most add methods also register a symbol whose data points at the new record,
 * so a name lookup leads straight back to it. Global declarations sit in a root scope seeded with
 * the built-in type names, and each template's scope is created under it and also holds the
 * template's parameters. Where a name is checked for duplicates, the check runs before the new
 * symbol is added. accept hands the records to a SystemVisitor in a fixed order.
 */
#include "modellang/system.h"

#include "modellang/diagnostics.h"
#include "modellang/statement.h"

namespace KLOB {
declarations_t::declarations_t() = default;
declarations_t::~declarations_t() = default;

// Reports a clash by returning false rather than throwing: the record, its symbol and out are set
// even for a repeated name, so the caller can still build the body.
bool declarations_t::addFunction(const TypeHandle& type, const std::string& name, FunctionDecl*& out)
{
    bool duplicate = scope.getIndexOf(name) != -1;
    // A std::list element keeps its address, so the symbol's data pointer and out stay valid as
    // more functions are added.
    FunctionDecl& function = functions.emplace_back();
    function.symbol = scope.addSymbol(name, type, &function);
    out = &function;
    return !duplicate;
}

// FunctionDecl cannot be copied, so each body is deleted by exactly one record.
FunctionDecl::~FunctionDecl()
{
    delete body;
}

LocationDecl* TemplateDecl::addLocation(const std::string& name, const ExpressionHandle& invariant)
{
    bool duplicate = scope.getIndexOf(name) != -1;
    LocationDecl& location = locations.emplace_back();
    location.symbol = scope.addSymbol(name, TypeHandle::locationBase(), &location);
    // The number is the zero-based position in the template, duplicates included: the third
    // location added gets 2.
    location.number = int32_t(locations.size()) - 1;
    location.invariant = invariant;
    if (duplicate)
        throw TypeException("Duplicate definition of %s", name.c_str());
    return &location;
}

EdgeDecl* TemplateDecl::addEdge(const SymbolHandle& source, const SymbolHandle& target)
{
    int32_t number = edges.empty() ? 0 : edges.back().number + 1;
    EdgeDecl& edge = edges.emplace_back();
    edge.number = number;
    // The casts rely on both symbols' data being LocationDecl records; the caller must check that
    // both have the location type.
    edge.source = static_cast<LocationDecl*>(source.getData());
    edge.target = static_cast<LocationDecl*>(target.getData());
    return &edge;
}

TimedAutomataSystem::TimedAutomataSystem()
{
    globals.scope = ScopeHandle::createScope();
    globals.scope.addSymbol("bool", TypeHandle::createTypeName(TypeHandle::boolBase()), nullptr);
    globals.scope.addSymbol("int", TypeHandle::createTypeName(TypeHandle::intBase()), nullptr);
    globals.scope.addSymbol("chan", TypeHandle::createTypeName(TypeHandle::channelBase()), nullptr);
    globals.scope.addSymbol("clock", TypeHandle::createTypeName(TypeHandle::clockBase()), nullptr);
    globals.scope.addSymbol("void", TypeHandle::createTypeName(TypeHandle::voidBase()), nullptr);
    // Cannot be written in a model, and comes first: the reference clock.
    addVariable(&globals, TypeHandle::clockBase(), "t(0)", ExpressionHandle());
}

TimedAutomataSystem::~TimedAutomataSystem() = default;

TemplateDecl* TimedAutomataSystem::addTemplate(const std::string& name, const ScopeHandle& parameters)
{
    int32_t number = templates.empty() ? 0 : templates.back().number + 1;
    TemplateDecl& templ = templates.emplace_back();
    templ.number = number;
    templ.scope = ScopeHandle::createScope(globals.scope);
    // The parameters become symbols of the template's own scope and are also kept for the
    // template's type, which addProcess and instanceEnd read back.
    if (!parameters.empty())
        templ.scope.add(parameters);
    templ.parameters = parameters;
    templ.symbol = globals.scope.addSymbol(name, TypeHandle::createTemplate(parameters), &templ);
    return &templ;
}

InstanceDecl* TimedAutomataSystem::addInstance(const std::string& name, TemplateDecl* templ)
{
    InstanceDecl& instance = instances.emplace_back();
    instance.templ = templ;
    instance.symbol = globals.scope.addSymbol(name, TypeHandle::instanceBase(), &instance);
    return &instance;
}

ProcessDecl* TimedAutomataSystem::addProcess(SymbolHandle& symbol)
{
    int32_t number = processes.empty() ? 0 : processes.back().number + 1;
    std::string name = symbol.getName();
    TypeHandle type = symbol.getType();
    TypeHandle base = type.empty() ? TypeHandle() : type.getBase();
    TemplateDecl* templ = nullptr;
    const std::map<SymbolHandle, ExpressionHandle>* mapping = nullptr;
    // An instance brings its template and argument mapping; the data pointer must be non-null,
    // since it is cast to the record.
    if (base == TypeHandle::instanceBase() && symbol.getData() != nullptr) {
        InstanceDecl* instance = static_cast<InstanceDecl*>(symbol.getData());
        templ = instance->templ;
        mapping = &instance->mapping;
    } else if (base == TypeHandle::templateBase() && symbol.getData() != nullptr) {
        ScopeHandle parameters = type.getParameters();
        if (!parameters.empty() && parameters.getSize() > 0)
            throw TypeException("Invalid use of parameterised template: %s", name.c_str());
        templ = static_cast<TemplateDecl*>(symbol.getData());
    }
    if (templ == nullptr)
        throw TypeException("Not a template: %s", name.c_str());

    ProcessDecl& process = processes.emplace_back();
    process.templ = templ;
    // The instance's map is copied, so the process keeps its own mapping.
    if (mapping != nullptr)
        process.mapping = *mapping;
    process.number = number;
    // No duplicate check is made; the process takes the resolved symbol's name and a type built
    // from the template's scope, and the caller's handle is then rewritten.
    process.symbol = globals.scope.addSymbol(name, TypeHandle::createProcess(templ->scope), &process);
    symbol = process.symbol;
    return &process;
}

VariableDecl* TimedAutomataSystem::addVariable(declarations_t* declarations, const TypeHandle& type,
                                               const std::string& name, const ExpressionHandle& initialiser)
{
    // Checked before adding, since afterwards the new symbol itself would be found; the record and
    // symbol stay when the exception is thrown.
    bool duplicate = declarations->scope.getIndexOf(name) != -1;
    VariableDecl& variable = declarations->variables.emplace_back();
    variable.symbol = declarations->scope.addSymbol(name, type, &variable);
    if (duplicate)
        throw TypeException("Duplicate definition of identifier %s", name.c_str());
    variable.initialiser = initialiser;
    // Constants are listed and given their initialiser as value; a constant without one maps to an
    // empty expression.
    if (!type.empty() && type.hasPrefix(PrefixConstant)) {
        constants.insert(variable.symbol);
        constantValuation[variable.symbol] = initialiser;
    }
    return &variable;
}

VariableDecl* TimedAutomataSystem::addLocalVariable(FunctionDecl* function, const ScopeHandle& scope,
                                                    const TypeHandle& type, const std::string& name,
                                                    const ExpressionHandle& initialiser)
{
    ScopeHandle target = scope;
    bool duplicate = target.getIndexOf(name) != -1;
    // The record belongs to the function while its symbol goes into the scope passed in, such as
    // an inner block's; unlike addVariable, constant locals are not put in the constant set.
    VariableDecl& variable = function->variables.emplace_back();
    variable.symbol = target.addSymbol(name, type, &variable);
    if (duplicate)
        throw TypeException("Duplicate definition of identifier %s", name.c_str());
    variable.initialiser = initialiser;
    return &variable;
}

void TimedAutomataSystem::addProgressMeasure(declarations_t* declarations, const ExpressionHandle& guard,
                                             const ExpressionHandle& measure)
{
    declarations->progress.push_back(ProgressMeasure{guard, measure});
}

// Globals come first, then each template's variables, functions, locations and edges, then
// instances and processes; progress measures and the before and after update expressions are not
// visited.
void TimedAutomataSystem::accept(SystemVisitor& visitor)
{
    visitor.visitSystemBegin(this);
    for (VariableDecl& variable : globals.variables)
        visitor.visitVariableDecl(variable);
    for (FunctionDecl& function : globals.functions)
        visitor.visitFunctionDecl(function);
    for (TemplateDecl& templ : templates) {
        if (!visitor.visitTemplateBegin(templ))
            continue;
        for (VariableDecl& variable : templ.variables)
            visitor.visitVariableDecl(variable);
        for (FunctionDecl& function : templ.functions)
            visitor.visitFunctionDecl(function);
        for (LocationDecl& location : templ.locations)
            visitor.visitLocationDecl(location);
        for (EdgeDecl& edge : templ.edges)
            visitor.visitEdgeDecl(edge);
        visitor.visitTemplateEnd(templ);
    }
    for (InstanceDecl& instance : instances)
        visitor.visitInstanceDecl(instance);
    for (ProcessDecl& process : processes)
        visitor.visitProcessDecl(process);
    visitor.visitSystemEnd(this);
}
}
