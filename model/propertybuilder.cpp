#include "model/propertybuilder.h"

#include <new>
#include <set>
#include <vector>

#include "modellang/parser.h"
#include "model/errors.h"

using namespace KLOB;

namespace {
// A property writes nothing: no assignment or increment of its own, and no
// call that writes a variable outside the functions it runs (a value
// passed to a reference parameter lives in a cell of its own).
bool hasSideEffect(const ExpressionHandle& formula)
{
    std::vector<ExpressionHandle> pending{formula};
    while (!pending.empty()) {
        ExpressionHandle e = pending.back();
        pending.pop_back();
        if (e.empty())
            continue;
        if (writesOperand(e.getKind()))
            return true;
        if (e.getKind() == KindCall) {
            std::set<SymbolHandle> changes;
            e.collectChanges(changes);
            if (!changes.empty())
                return true;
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

int PropertyBuilder::readText(std::string_view text)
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
    // The type checker looks only at persistent variables; a location must
    // not change either.
    if (!errors.hasErrors() && (hasSideEffect(top) || (kind == KindLeadsTo && hasSideEffect(premise))))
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
