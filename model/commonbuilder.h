// The compiler from a type-checked loaded model to a System.  build expects
// emptied process-wide tables and fills the clock, variable and channel
// tables on the way; it does not call System::analyseProcesses (the checker
// does, after adding its own clocks).  An absent guard compiles to 1, an
// absent update to 0; a constant is a static variable over the full int32
// range, and makeConstant shares one Constant per value.  The builder stays
// to compile property formulas (compileFormula, in formulabuilder.cpp).
// hasNonZeroClockAssignments also walks the functions an update calls,
// transitively, by the rule of an inline assignment.  A difference bound that
// reads only constants and unwritten variables is marked (UnwrittenVariables).
// Fixed values are folded (a Constant for a fixed guard, bound, clock index
// or channel id) unless setFoldingByDefault(false) asked for plain code.
#ifndef MODEL_COMMONBUILDER_H
#define MODEL_COMMONBUILDER_H

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <utility>

#include "foundation/object.h"
#include "modellang/expression.h"
#include "modellang/interpreter.h"
#include "modellang/system.h"
#include "model/bytecodecompiler.h"
#include "model/expression.h"
#include "model/initialbounds.h"
#include "model/program.h"
#include "model/system.h"
#include "model/tctl.h"
#include "model/variable.h"

// Turns a type-checked loaded model into the compiled System, filling the
// process-wide clock, variable and channel tables on the way.  It is kept
// after build() to compile property formulas into the same program.
class CommonBuilder : public base::Object
{
public:
    // The model is not owned and must outlive the builder.
    explicit CommonBuilder(KLOB::TimedAutomataSystem* model);
    ~CommonBuilder() override;

    // Once per builder, after the process-wide tables have been emptied.
    ObjectHandle<System> build();
    KLOB::TimedAutomataSystem* getModel() const { return model; }
    const ObjectHandle<System>& getSystem() const { return system; }
    const ObjectHandle<VariableTable>& getVariables() const { return variables; }
    const ObjectHandle<Program>& getProgram() const { return program; }

    // A property formula over the global frame, compiled into a program of
    // its own so that the shared program never grows.
    TCTLHandle compileFormula(const KLOB::ExpressionHandle& expr);
    // Whether some edge update may set a clock to 1 or more.
    bool hasNonZeroClockAssignments() const;
    // Values the model fixes are folded into the code (as
    // foldingByDefault says when the builder is made); off, every
    // expression compiles to its plain code.  Set before build.
    void setFolding(bool on) { folding = on; }

    TCTLHandle buildFormula(Variable* scope, const KLOB::RangeEvaluator& valuation, Compiler& compiler,
                            const KLOB::ExpressionHandle& expr);
    TCTLHandle buildClockConstraint(Variable* scope, const KLOB::RangeEvaluator& valuation, Compiler& compiler,
                                    const KLOB::ExpressionHandle& comparison);

    void compileDeclarations(Variable* parent, const KLOB::valuation_t& mapping, const KLOB::RangeEvaluator& valuation,
                             Compiler& compiler, Process* process, const std::string& prefix,
                             const KLOB::ScopeHandle& scope);
    void compileVariable(Variable* parent, const KLOB::RangeEvaluator& valuation, const std::string& name,
                         const KLOB::TypeHandle& type, const KLOB::SymbolHandle& symbol, uint32_t inherited = 0,
                         int depth = 0);
    void compileProcess(Variable* parent, KLOB::ProcessDecl& process);
    void compileLocation(Variable* parent, const KLOB::RangeEvaluator& valuation, Compiler& compiler, Process* process,
                         KLOB::LocationDecl& location);
    void compileProgressMeasures(std::list<KLOB::ProgressMeasure>& progress, Compiler& compiler);
    Variable* resolveVariable(Variable* scope, const KLOB::Interpreter& valuation,
                              const KLOB::ExpressionHandle& argument);

private:
    TCTLHandle buildFormulaAt(Variable* scope, const KLOB::RangeEvaluator& valuation, Compiler& compiler,
                              const KLOB::ExpressionHandle& expr, int depth);

    // The formulas compiled last, by expression node; a leads-to property
    // asks for two, and the property builder and the checker each ask once.
    static constexpr size_t keptFormulas = 4;
    std::list<std::pair<KLOB::ExpressionHandle, TCTLHandle>> formulas;
    // The argument cells of the calls in formulas, shared by all of them.
    ScratchCells formulaCells;

    // Made when a difference bound over a range first asks.
    const UnwrittenVariables& unwrittenVariables();
    std::unique_ptr<UnwrittenVariables> unwritten;

    KLOB::TimedAutomataSystem* model;
    bool folding;
    ObjectHandle<System> system;
    ObjectHandle<VariableTable> variables;
    ObjectHandle<Program> program;
};

// Whether builders made from now on fold the values the model fixes (true
// unless set otherwise); tests turn it off to compare with the plain code.
void setFoldingByDefault(bool on);
bool foldingByDefault();
// The shared constant of a value; one per value for the whole process.
ObjectHandle<Constant> makeConstant(int32_t value);
// A constant node gives its shared constant, anything else its code.
ObjectHandle<Expression> compileDiscreteExpression(Compiler& compiler, const KLOB::ExpressionHandle& expr);
int32_t countLocations(const std::list<KLOB::ProcessDecl>& processes);
// The printed form handed to edges and locations; empty for no expression.
std::string expressionText(const KLOB::ExpressionHandle& expr);

#endif
