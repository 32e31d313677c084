// Property texts to compiled properties.  PropertyBuilder reads a property
// text against the model of a CommonBuilder and keeps one PropertyEntry per
// property (its PropertyType, line, parsed expression and compiled formula;
// a leads-to's formula is the pair (premise, goal) as an OrExpr), each
// type-checked first.  It refuses any assignment or increment and any call
// that writes a variable outside the functions it runs, by the type
// checker's rule (a write reaches the variable at its root; an argument
// bound to a reference parameter counts as written) ("Property must be side
// effect free"), and turns every other failure to compile into an error of
// the property.  Used by the server's "modelCheck"
// and by the checker.
#ifndef MODEL_PROPERTYBUILDER_H
#define MODEL_PROPERTYBUILDER_H

#include <string_view>
#include <cstdint>
#include <cstdio>
#include <list>

#include "foundation/object.h"
#include "modellang/diagnostics.h"
#include "modellang/expression.h"
#include "modellang/expressionbuilder.h"
#include "modellang/typechecker.h"
#include "model/commonbuilder.h"
#include "model/tctl.h"

enum PropertyType : int32_t {
    PROPERTY_AG = 0,
    PROPERTY_EF = 1,
    PROPERTY_EG = 2,
    PROPERTY_AF = 3,
    PROPERTY_LEADSTO = 4
};

struct PropertyEntry
{
    int32_t line;
    int32_t index;
    PropertyType type;
    // For leads-to a node of kind KindLeadsTo over premise and goal.
    KLOB::ExpressionHandle expression;
    // For leads-to an OrExpr used as the pair (premise, goal).
    TCTLHandle formula;
};

// Reads a property text against the compiled model of a CommonBuilder and
// collects its properties, each type-checked and compiled.
class PropertyBuilder : public KLOB::ExpressionBuilder, public base::Object
{
public:
    using iterator = std::list<PropertyEntry>::const_iterator;

    explicit PropertyBuilder(const ObjectHandle<CommonBuilder>& builder);
    ~PropertyBuilder() override;

    // The whole text, NUL bytes included (an error of the text).
    int readText(std::string_view text);
    int readFile(FILE* file);
    void reset();
    bool hasErrors() const { return errors.hasErrors(); }
    const KLOB::ErrorCollector& getErrors() const { return errors; }
    const std::list<PropertyEntry>& getProperties() const { return properties; }
    iterator begin() const { return properties.begin(); }
    iterator end() const { return properties.end(); }
    bool isQuitRequested() const { return quitRequested; }

    void requestQuit() override;
    void addProperty(int32_t kind, int32_t line) override;
    bool isPropertyBuilder() override { return true; }

private:
    bool quitRequested = false;
    std::list<PropertyEntry> properties;
    ObjectHandle<CommonBuilder> builder;
    KLOB::ErrorCollector errors;
    KLOB::TypeChecker checker;
};

#endif
