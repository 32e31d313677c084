/*
 * Decides which model variables keep their initial value and gives marked clock bounds that value.
 * UnwrittenVariables' constructor walks the globals, each template's declarations, invariants and
 * edges, the before and after update code and then the process bindings, filling one set with
 * every symbol something may change and another with the variables of global and template scope;
 * fixed checks an expression against both sets. InitialBoundResolver visits location invariants,
 * transition clock guards and formulas, and evaluates each marked constraint's bound in the state
 * it was given.
 */
#include "model/initialbounds.h"

#include <vector>

#include "model/errors.h"
#include "model/expression.h"
#include "model/location.h"
#include "model/state.h"
#include "model/tctl.h"
#include "model/transition.h"
#include "modellang/statement.h"

using namespace KLOB;

namespace {

// What a body changes, the initialisers of its blocks' variables included.
class BodyWrites : public CollectChangesVisitor
{
public:
    explicit BodyWrites(std::set<SymbolHandle>& written) : CollectChangesVisitor(written), written(written) {}
    // Collects what each local's initialiser changes, then hands the block on to the base visitor.
    int visitBlockStatement(BlockStatement* block) override
    {
        for (const VariableDecl& local : block->variables)
            local.initialiser.collectChanges(written);
        return CollectChangesVisitor::visitBlockStatement(block);
    }

private:
    std::set<SymbolHandle>& written;
};

// Only the scope's own variables count as declared; function locals and parameters never do, so
// fixed refuses an identifier naming one unless the valuation binds it.
void addDeclarations(const declarations_t& declarations, std::set<SymbolHandle>& declared,
                     std::set<SymbolHandle>& written)
{
    for (const VariableDecl& variable : declarations.variables) {
        declared.insert(variable.symbol);
        variable.initialiser.collectChanges(written);
    }
    for (const FunctionDecl& function : declarations.functions) {
        written.insert(function.changes.begin(), function.changes.end());
        for (const VariableDecl& local : function.variables)
            local.initialiser.collectChanges(written);
        // A function without a body adds only its recorded changes and its locals' initialisers.
        if (function.body != nullptr) {
            BodyWrites writes(written);
            function.body->accept(&writes);
        }
    }
    for (const ProgressMeasure& measure : declarations.progress) {
        measure.guard.collectChanges(written);
        measure.measure.collectChanges(written);
    }
}

}  // namespace

UnwrittenVariables::UnwrittenVariables(TimedAutomataSystem& model)
{
    addDeclarations(model.getGlobals(), declared, written);
    for (const TemplateDecl& templ : model.getTemplates()) {
        addDeclarations(templ, declared, written);
        for (const LocationDecl& location : templ.locations)
            location.invariant.collectChanges(written);
        for (const EdgeDecl& edge : templ.edges) {
            edge.guard.collectChanges(written);
            edge.sync.collectChanges(written);
            edge.assign.collectChanges(written);
        }
    }
    model.getBeforeUpdate().collectChanges(written);
    model.getAfterUpdate().collectChanges(written);
    // A template parameter that is written writes what its process binds
    // to it (every name of the argument, to be safe).
    for (const ProcessDecl& process : model.getProcesses())
        for (const auto& [parameter, argument] : process.mapping)
            if (written.count(parameter) != 0)
                argument.collectNames(written);
}

// Walks e depth first on its own stack, following each bound identifier into its binding. Example:
// with N bound to the constant 5, N + 1 visits the sum, 1, N and its binding 5, and is fixed; a
// binding cycle such as a to b and b to a never empties the stack and ends false at the budget.
bool UnwrittenVariables::fixed(const ExpressionHandle& e, const valuation_t& valuation) const
{
    // Bindings lead to constant initialisers and process arguments, over
    // outer names; the budget only guards a malformed valuation.
    constexpr int budget = 100000;
    std::vector<ExpressionHandle> pending{e};
    for (int steps = 0; !pending.empty(); ++steps) {
        if (steps > budget)
            return false;
        ExpressionHandle node = pending.back();
        pending.pop_back();
        if (node.empty())
            continue;
        const int32_t kind = node.getKind();
        if (kind == KindCall || writesOperand(kind))
            return false;
        if (kind == KindIdentifier) {
            const SymbolHandle symbol = node.getSymbol();
            if (written.count(symbol) != 0)
                return false;
            const auto bound = valuation.find(symbol);
            // An empty binding counts as none, so the symbol must then be a declared variable.
            if (bound != valuation.end() && !bound->second.empty())
                pending.push_back(bound->second);
            else if (declared.count(symbol) == 0)
                return false;  // a select, a parameter of a function, a process
            continue;
        }
        for (int32_t k = 0; k < node.getSize(); ++k)
            pending.push_back(node[k]);
    }
    return true;
}

void InitialBoundResolver::visitControlState(ControlState* location)
{
    if (location->invariant)
        location->invariant->accept(*this);
}

void InitialBoundResolver::visitTransition(Transition* edge)
{
    if (edge->clockGuard)
        edge->clockGuard->accept(*this);
}

// Skips constraints the compiler did not mark, those already given a value and those that can
// never hold; a bound whose evaluation throws gets no initial value and so keeps its range.
void InitialBoundResolver::visitClockExpr(ClockExpr* expression)
{
    for (ClockConstraint& c : expression->constraints) {
        if (!c.unwrittenBound || c.initialBound || c.neverMet)
            continue;
        try {
            c.initialBound = c.bound->evaluate(initial);
        } catch (const CannotEvaluateExpression&) {
        } catch (const RuntimeError&) {
        }
    }
}
