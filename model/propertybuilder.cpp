#include "model/propertybuilder.h"

#include "modellang/parser.h"
#include "model/errors.h"

using namespace KLOB;

PropertyBuilder::PropertyBuilder(const ObjectHandle<CommonBuilder>& builder)
    : ExpressionBuilder(builder->getModel()), builder(builder), checker(builder->getModel(), &errors)
{
}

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

void PropertyBuilder::requestQuit() { quitRequested = true; }

void PropertyBuilder::addProperty(int32_t kind, int32_t line)
{
    const size_t operands = kind == KindLeadsTo ? 2 : 1;
    ExpressionHandle top = expressions.get(0);
    ExpressionHandle premise = kind == KindLeadsTo ? expressions.get(1) : ExpressionHandle();
    // After a syntax error the stack may lack the operands; the error is
    // already recorded.
    if (top.empty() || (kind == KindLeadsTo && premise.empty()))
    {
        expressions.pop(operands);
        return;
    }
    if (kind == KindLeadsTo)
        checker.typeCheckProperty(premise);
    checker.typeCheckProperty(top);
    if (errors.hasErrors())
    {
        expressions.pop(operands);
        return;
    }
    PropertyEntry entry;
    entry.line = line;
    entry.index = static_cast<int32_t>(properties.size());
    switch (kind)
    {
    case KindEF: entry.type = PROPERTY_EF; break;
    case KindEG: entry.type = PROPERTY_EG; break;
    case KindAF: entry.type = PROPERTY_AF; break;
    case KindAG: entry.type = PROPERTY_AG; break;
    case KindLeadsTo: entry.type = PROPERTY_LEADSTO; break;
    default: throw Bug("Invalid property type");
    }
    if (kind == KindLeadsTo)
    {
        entry.expression =
            ExpressionHandle::createBinary(premise.getPosition(), KindLeadsTo, premise, top, TypeHandle::untypedBase());
        TCTLHandle first = builder->compileFormula(premise);
        TCTLHandle second = builder->compileFormula(top);
        entry.formula = TCTLHandle(new OrExpr(first, second));
    }
    else
    {
        entry.expression = top;
        entry.formula = builder->compileFormula(top);
    }
    expressions.pop(operands);
    properties.push_back(entry);
}
