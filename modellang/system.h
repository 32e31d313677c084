// The loaded model, TimedAutomataSystem: templates with their locations and
// edges, instances, processes, declarations, constants, and SystemVisitor
// with its fixed walk order.  Records live in lists whose elements never
// move, so symbols, edges and processes point at them directly; the records
// others point into cannot be copied.
#ifndef MODELLANG_SYSTEM_H
#define MODELLANG_SYSTEM_H

#include <cstdint>
#include <list>
#include <map>
#include <set>
#include <string>

#include "modellang/expression.h"
#include "modellang/symbols.h"

namespace KLOB {
class BlockStatement;
class SystemVisitor;
struct FunctionDecl;

struct VariableDecl
{
    SymbolHandle symbol;
    ExpressionHandle initialiser;

    VariableDecl() = default;
    VariableDecl(const VariableDecl&) = delete;
    VariableDecl& operator=(const VariableDecl&) = delete;
};

struct ProgressMeasure
{
    ExpressionHandle guard;
    ExpressionHandle measure;
};

struct declarations_t
{
    ScopeHandle scope;
    std::list<VariableDecl> variables;
    std::list<FunctionDecl> functions;
    std::list<ProgressMeasure> progress;

    declarations_t();
    declarations_t(const declarations_t&) = delete;
    declarations_t& operator=(const declarations_t&) = delete;
    ~declarations_t();

    // Adds the function and its symbol; false when the name was already
    // in this scope (the function is added all the same).
    bool addFunction(const TypeHandle& type, const std::string& name, FunctionDecl*& out);
};

struct FunctionDecl
{
    SymbolHandle symbol;
    std::set<SymbolHandle> changes;
    std::list<VariableDecl> variables;
    BlockStatement* body = nullptr;  // owned

    FunctionDecl() = default;
    FunctionDecl(const FunctionDecl&) = delete;
    FunctionDecl& operator=(const FunctionDecl&) = delete;
    ~FunctionDecl();
};

struct LocationDecl
{
    SymbolHandle symbol;
    ExpressionHandle invariant;
    int32_t number = 0;

    LocationDecl() = default;
    LocationDecl(const LocationDecl&) = delete;
    LocationDecl& operator=(const LocationDecl&) = delete;
};

struct EdgeDecl
{
    int32_t number = 0;
    LocationDecl* source = nullptr;
    LocationDecl* target = nullptr;
    ExpressionHandle guard;
    ExpressionHandle assign;
    ExpressionHandle sync;

    EdgeDecl() = default;
    EdgeDecl(const EdgeDecl&) = delete;
    EdgeDecl& operator=(const EdgeDecl&) = delete;
};

struct TemplateDecl : declarations_t
{
    SymbolHandle symbol;
    int32_t number = 0;
    SymbolHandle init;
    ScopeHandle parameters;
    std::list<LocationDecl> locations;
    std::list<EdgeDecl> edges;

    // Throws TypeException on a name already in the template's scope,
    // after the location has been added.
    LocationDecl* addLocation(const std::string& name, const ExpressionHandle& invariant);
    EdgeDecl* addEdge(const SymbolHandle& source, const SymbolHandle& target);
};

struct InstanceDecl
{
    SymbolHandle symbol;
    TemplateDecl* templ = nullptr;
    std::map<SymbolHandle, ExpressionHandle> mapping;

    InstanceDecl() = default;
    InstanceDecl(const InstanceDecl&) = delete;
    InstanceDecl& operator=(const InstanceDecl&) = delete;
};

struct ProcessDecl
{
    SymbolHandle symbol;
    TemplateDecl* templ = nullptr;
    std::map<SymbolHandle, ExpressionHandle> mapping;
    int32_t number = 0;

    ProcessDecl() = default;
    ProcessDecl(const ProcessDecl&) = delete;
    ProcessDecl& operator=(const ProcessDecl&) = delete;
};

class TimedAutomataSystem
{
public:
    TimedAutomataSystem();
    TimedAutomataSystem(const TimedAutomataSystem&) = delete;
    TimedAutomataSystem& operator=(const TimedAutomataSystem&) = delete;
    virtual ~TimedAutomataSystem();

    TemplateDecl* addTemplate(const std::string& name, const ScopeHandle& parameters);
    InstanceDecl* addInstance(const std::string& name, TemplateDecl* templ);
    // Replaces the caller's symbol by the new process symbol.
    ProcessDecl* addProcess(SymbolHandle& symbol);
    VariableDecl* addVariable(declarations_t* declarations, const TypeHandle& type, const std::string& name,
                              const ExpressionHandle& initialiser);
    VariableDecl* addLocalVariable(FunctionDecl* function, const ScopeHandle& scope, const TypeHandle& type,
                                   const std::string& name, const ExpressionHandle& initialiser);
    void addProgressMeasure(declarations_t* declarations, const ExpressionHandle& guard,
                            const ExpressionHandle& measure);
    void setBeforeUpdate(const ExpressionHandle& expression) { beforeUpdate = expression; }
    void setAfterUpdate(const ExpressionHandle& expression) { afterUpdate = expression; }

    std::list<TemplateDecl>& getTemplates() { return templates; }
    const std::list<TemplateDecl>& getTemplates() const { return templates; }
    std::list<InstanceDecl>& getInstances() { return instances; }
    const std::list<InstanceDecl>& getInstances() const { return instances; }
    std::list<ProcessDecl>& getProcesses() { return processes; }
    const std::list<ProcessDecl>& getProcesses() const { return processes; }
    declarations_t& getGlobals() { return globals; }
    const declarations_t& getGlobals() const { return globals; }
    const std::set<SymbolHandle>& getConstants() const { return constants; }
    const std::map<SymbolHandle, ExpressionHandle>& getConstantValuation() const { return constantValuation; }
    // The type checker completes the valuation of a model it checks.
    std::map<SymbolHandle, ExpressionHandle>& getConstantValuation() { return constantValuation; }
    ExpressionHandle getBeforeUpdate() const { return beforeUpdate; }
    ExpressionHandle getAfterUpdate() const { return afterUpdate; }

    void accept(SystemVisitor& visitor);

protected:
    // Declared first, so destroyed last: template scopes point at the
    // global scope.
    declarations_t globals;
    std::list<TemplateDecl> templates;
    std::list<InstanceDecl> instances;
    std::list<ProcessDecl> processes;
    std::set<SymbolHandle> constants;
    std::map<SymbolHandle, ExpressionHandle> constantValuation;
    ExpressionHandle beforeUpdate;
    ExpressionHandle afterUpdate;
};

class SystemVisitor
{
public:
    virtual ~SystemVisitor() = default;
    virtual void visitSystemBegin(TimedAutomataSystem*) {}
    virtual void visitSystemEnd(TimedAutomataSystem*) {}
    virtual void visitVariableDecl(VariableDecl&) {}
    // Answering false skips the rest of the template, its end included.
    virtual bool visitTemplateBegin(TemplateDecl&) { return true; }
    virtual void visitTemplateEnd(TemplateDecl&) {}
    virtual void visitLocationDecl(LocationDecl&) {}
    virtual void visitEdgeDecl(EdgeDecl&) {}
    virtual void visitInstanceDecl(InstanceDecl&) {}
    virtual void visitProcessDecl(ProcessDecl&) {}
    virtual void visitFunctionDecl(FunctionDecl&) {}
};
}

#endif
