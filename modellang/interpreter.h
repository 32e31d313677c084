// Constant evaluation over a valuation (symbols mapped to the expressions
// that define them): Interpreter, which evaluates each constant once, and
// RangeEvaluator, the integer ranges of expressions (an operator's range
// holds every value it can give), with their exceptions.
#ifndef MODELLANG_INTERPRETER_H
#define MODELLANG_INTERPRETER_H

#include <cstdint>
#include <exception>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "modellang/expression.h"
#include "modellang/symbols.h"
#include "modellang/system.h"

namespace KLOB {
class InterpreterException : public std::exception
{
public:
    const char* what() const noexcept override { return "InterpreterException"; }
};

// Why a range is missing or bounds nothing, where the range evaluator knows
// it: what the refusal of a clock bound without a range tells the user.
struct RangeGap
{
    enum Kind : int32_t {
        Unknown,
        UnrangedReturnType,  // a call of a function whose return type has no range
        MayWrap,             // arithmetic that may wrap in 32 bits
        TemplateRange,       // a variable whose declared range a template parameter sets
        TemplateValues,      // a constant array whose elements a template parameter sets
    };
    Kind kind = Unknown;
    SymbolHandle symbol;  // the function or the variable

    // The cause in words, empty when unknown.
    std::string describe() const;
};

class UndefinedRangeException : public std::exception
{
public:
    UndefinedRangeException() = default;
    explicit UndefinedRangeException(const RangeGap& gap) : gap(gap) {}
    const char* what() const noexcept override { return "UndefinedRangeException"; }

    RangeGap gap;
};

using valuation_t = std::map<SymbolHandle, ExpressionHandle>;

class Interpreter
{
public:
    Interpreter() = default;
    explicit Interpreter(const valuation_t& valuation);
    virtual ~Interpreter() = default;

    // Adds the pairs of another valuation; present symbols keep theirs.
    virtual void addValuation(const valuation_t& other);
    // Appends the value of the expression to the sequence.
    void evaluate(const ExpressionHandle& expression, std::vector<int32_t>& value) const;
    // The first integer of the value.
    int32_t evaluate(const ExpressionHandle& expression) const;
    static int32_t evaluateBinary(int32_t left, int32_t kind, int32_t right);
    IntRange evaluateRange(const std::pair<ExpressionHandle, ExpressionHandle>& range) const;
    int32_t sizeOf(const TypeHandle& type) const;
    const valuation_t& getValuation() const { return valuation; }

protected:
    valuation_t valuation;

private:
    struct Remembered
    {
        bool evaluated;
        std::vector<int32_t> value;
    };

    void evaluateInto(const ExpressionHandle& e, std::vector<int32_t>& value) const;
    int32_t evaluateScalar(const ExpressionHandle& e) const;
    void evaluateSymbol(const SymbolHandle& symbol, std::vector<int32_t>& value) const;

    // Each symbol's value is computed once (success or failure), so
    // chains of constants defined from one another stay linear.
    mutable std::map<SymbolHandle, Remembered> remembered;
    mutable std::set<SymbolHandle> inProgress;
    mutable int32_t depth = 0;
};

class RangeEvaluator : public Interpreter
{
public:
    explicit RangeEvaluator(const valuation_t& valuation);
    explicit RangeEvaluator(const TimedAutomataSystem& system);
    RangeEvaluator(const TimedAutomataSystem& system, const ProcessDecl& process);
    RangeEvaluator(const TimedAutomataSystem& system, const InstanceDecl& instance);

    // Holds every value the expression can take; UndefinedRangeException
    // when it has none to give.
    IntRange rangeOf(const ExpressionHandle& expression) const;
    // The range rangeOf gives, where it bounds the values by more than
    // their type: UndefinedRangeException also where rangeOf answers every
    // int for want of a bound (a call whose type has no range, an element
    // of a constant array with neither value nor typed range) or because
    // the 32-bit arithmetic may wrap.  Clock bounds need this.  The
    // exception's gap is the first cause met, where it is known.
    IntRange boundedRangeOf(const ExpressionHandle& expression) const;
    IntRange rangeOfBinary(int32_t kind, const ExpressionHandle& left, const ExpressionHandle& right) const;
    // Holds every value evaluateBinary gives for operands in the ranges.
    static IntRange rangeOfBinary(int32_t kind, const IntRange& left, const IntRange& right);
    IntRange rangeOfVariable(const ExpressionHandle& expression) const;
    IntRange rangeOfSymbol(const SymbolHandle& symbol) const;
    IntRange rangeOfType(const TypeHandle& type) const;
    bool isIntegral(const ExpressionHandle& expression) const;
    void addValuation(const valuation_t& other) override;

private:
    struct KnownRange
    {
        bool defined;
        IntRange range;
        bool unbounded;  // the range stands for every int, as below
        RangeGap gap;    // why it is undefined or stands for every int
    };

    bool pointOf(const ExpressionHandle& e, IntRange& range) const;
    IntRange rangeOfNode(const ExpressionHandle& e) const;
    IntRange declaredRange(const SymbolHandle& symbol) const;
    // rangeOfBinary, noting a result that may wrap.
    IntRange combine(int32_t kind, const IntRange& left, const IntRange& right) const;
    // Every int, noted as no bound for the reason given.
    IntRange noBound(const RangeGap& gap = {}) const;
    void noteUnbounded(const RangeGap& gap) const;
    static IntRange binaryRange(int32_t kind, const IntRange& left, const IntRange& right, bool& wraps);

    mutable std::map<SymbolHandle, KnownRange> symbolRanges;
    mutable int32_t rangeDepth = 0;
    // Set while a range is computed when some part of it fell back to every
    // int (noBound, or arithmetic that may wrap), and the first cause.
    mutable bool unbounded = false;
    mutable RangeGap unboundedGap;
};
}

#endif
