#include "model/propertybuilder.h"

#include <new>
#include <set>
#include <vector>

#include "modellang/parser.h"
#include "modellang/statement.h"
#include "model/errors.h"

using namespace KLOB;

namespace {
bool isWrite(int32_t kind)
{
    return (kind >= KindAssign && kind <= KindShiftRightAssign) || kind == KindPostIncrement ||
           kind == KindPostDecrement || kind == KindPreIncrement || kind == KindPreDecrement;
}

// The value parameters and locals of every function: what a call may
// change without a side effect (a callee's locals show in the changes
// of its callers too).
std::set<SymbolHandle> functionLocals(TimedAutomataSystem& model)
{
    std::set<SymbolHandle> own;
    auto add = [&own](const std::list<FunctionDecl>& functions) {
        for (const FunctionDecl& function : functions) {
            for (const VariableDecl& local : function.variables)
                own.insert(local.symbol);
            ScopeHandle parameters = function.symbol.getType().getParameters();
            for (int32_t i = 0; !parameters.empty() && i < parameters.getSize(); ++i) {
                SymbolHandle parameter = parameters.getSymbol(i);
                if (!parameter.getType().hasPrefix(PrefixReference))
                    own.insert(parameter);
            }
        }
    };
    add(model.getGlobals().functions);
    for (const TemplateDecl& templ : model.getTemplates())
        add(templ.functions);
    return own;
}

// What a function changes beyond value parameters and locals: a global,
// a location, a clock, or a variable behind a reference.
bool changesOutside(const FunctionDecl& function, const std::set<SymbolHandle>& locals)
{
    for (const SymbolHandle& changed : function.changes)
        if (locals.count(changed) == 0)
            return true;
    return false;
}

// A property assigns nothing, directly or through a call.
bool hasSideEffect(const ExpressionHandle& formula, TimedAutomataSystem& model)
{
    std::set<SymbolHandle> locals;
    bool localsKnown = false;
    std::vector<ExpressionHandle> pending{formula};
    while (!pending.empty()) {
        ExpressionHandle e = pending.back();
        pending.pop_back();
        if (e.empty())
            continue;
        if (isWrite(e.getKind()))
            return true;
        if (e.getKind() == KindCall && !e[0].empty() && !e[0].getSymbol().empty()) {
            auto* function = static_cast<const FunctionDecl*>(e[0].getSymbol().getData());
            if (function != nullptr && !function->changes.empty()) {
                if (!localsKnown)
                    locals = functionLocals(model);
                localsKnown = true;
                if (changesOutside(*function, locals))
                    return true;
            }
        }
        for (int32_t k = 0; k < e.getSize(); ++k)
            pending.push_back(e[k]);
    }
    return false;
}
}

PropertyBuilder::PropertyBuilder(const ObjectHandle<CommonBuilder>& builder)
    : ExpressionBuilder(builder->getModel()), builder(builder), checker(builder->getModel(), &errors)
{}

PropertyBuilder::~PropertyBuilder() = default;

int PropertyBuilder::readText(const char* text)
{
    reset();
    return readPropertyText(text, this, &errors);
}

int PropertyBuilder::readFile(FILE* file)
{
    reset();
    return readPropertyFile(file, this, &errors);
}

void PropertyBuilder::reset()
{
    properties.clear();
    errors.clear();
    expressions.pop(expressions.size());
}

void PropertyBuilder::requestQuit()
{
    quitRequested = true;
}

void PropertyBuilder::addProperty(int32_t kind, int32_t line)
{
    const size_t operands = kind == KindLeadsTo ? 2 : 1;
    ExpressionHandle top = expressions.get(0);
    ExpressionHandle premise = kind == KindLeadsTo ? expressions.get(1) : ExpressionHandle();
    // After a syntax error the stack may lack the operands; the error is
    // already recorded.
    if (top.empty() || (kind == KindLeadsTo && premise.empty())) {
        expressions.pop(operands);
        return;
    }
    if (kind == KindLeadsTo)
        checker.typeCheckProperty(premise);
    checker.typeCheckProperty(top);
    // The type checker looks only at persistent variables; a location, a
    // local or a value behind a call must not change either.
    if (!errors.hasErrors() && (hasSideEffect(top, *builder->getModel()) ||
                                (kind == KindLeadsTo && hasSideEffect(premise, *builder->getModel()))))
        errors.addError("%s", "Property must be side effect free");
    if (errors.hasErrors()) {
        expressions.pop(operands);
        return;
    }
    PropertyEntry entry;
    entry.line = line;
    entry.index = static_cast<int32_t>(properties.size());
    switch (kind) {
    case KindEF:
        entry.type = PROPERTY_EF;
        break;
    case KindEG:
        entry.type = PROPERTY_EG;
        break;
    case KindAF:
        entry.type = PROPERTY_AF;
        break;
    case KindAG:
        entry.type = PROPERTY_AG;
        break;
    case KindLeadsTo:
        entry.type = PROPERTY_LEADSTO;
        break;
    default:
        throw Bug("Invalid property type");
    }
    // Whatever stops the formula from compiling is an error of the property.
    try {
        if (kind == KindLeadsTo) {
            entry.expression = ExpressionHandle::createBinary(premise.getPosition(), KindLeadsTo, premise, top,
                                                              TypeHandle::untypedBase());
            TCTLHandle first = builder->compileFormula(premise);
            TCTLHandle second = builder->compileFormula(top);
            entry.formula = TCTLHandle(new OrExpr(first, second));
        } else {
            entry.expression = top;
            entry.formula = builder->compileFormula(top);
        }
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        errors.addError("%s", e.what());
        expressions.pop(operands);
        return;
    }
    expressions.pop(operands);
    properties.push_back(entry);
}
