/*
 * Tests the constant interpreter and the range evaluator on expressions built by hand from handles
 * instead of parsed text. A fixture holds a TimedAutomataSystem, and its helpers declare global
 * variables and constants and resolve names to identifier expressions. An Interpreter or
 * RangeEvaluator is then made from the system's constant valuation, from the system itself, or
 * from an instance or process of it. The interpreter tests pin down 32-bit wrapping arithmetic,
 * lookups, and the exceptions for what has no value. The range tests check computed ranges against
 * every defined result of many operand pairs, and the causes reported when a range bounds nothing.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "modellang/interpreter.h"
#include "modellang/system.h"

using namespace KLOB;

namespace {
// Every expression built in these tests gets this same span.
const SourcePosition here{1, 1, 1, 2};

ExpressionHandle k(int32_t v)
{
    return ExpressionHandle::createConstant(here, v);
}

// A binary node of any kind, always typed as plain int.
ExpressionHandle bin(ExpressionKind kind, ExpressionHandle l, ExpressionHandle r)
{
    return ExpressionHandle::createBinary(here, kind, l, r, TypeHandle::intBase());
}

// An element access typed as the element, as the type checker leaves it.
ExpressionHandle index(ExpressionHandle array, ExpressionHandle i)
{
    // Typed with the array's element type, so index(index(m, i), j) first yields a row of m and
    // then an int, which bin would not give.
    return ExpressionHandle::createBinary(here, KindArrayIndex, array, i, array.getType().getSub());
}

// An initialiser list such as {1, 5, 3}; elements may themselves be lists for nested arrays and
// records.
ExpressionHandle list(std::vector<ExpressionHandle> elements)
{
    return ExpressionHandle::createNary(here, KindList, elements);
}

// Returns a reference to holder, so the caller must keep holder alive while the type is used;
// constantVariable and the tests declare a local holder for this.
const TypeHandle& constant(TypeHandle& holder, const TypeHandle& type)
{
    holder = type.setPrefix(true, PrefixConstant);
    return holder;
}

// Each test gets a fresh system, so names declared in one test never meet another's.
class Evaluation : public ::testing::Test
{
protected:
    ExpressionHandle id(const std::string& name)
    {
        SymbolHandle s;
        // An unknown name fails the test but still returns an identifier, built from a default
        // SymbolHandle.
        EXPECT_TRUE(system.getGlobals().scope.resolve(name, s)) << name;
        return ExpressionHandle::createIdentifier(here, s);
    }
    // An empty ExpressionHandle as initialiser leaves the variable without one.
    SymbolHandle variable(const std::string& name, const TypeHandle& type,
                          const ExpressionHandle& initialiser = ExpressionHandle())
    {
        return system.addVariable(&system.getGlobals(), type, name, initialiser)->symbol;
    }
    // The const prefix puts the variable in the constant valuation with initialiser as its value,
    // as N = 3 shows in the tests below.
    SymbolHandle constantVariable(const std::string& name, const TypeHandle& type, const ExpressionHandle& initialiser)
    {
        TypeHandle holder;
        return variable(name, constant(holder, type), initialiser);
    }
    // A call of a new global function without parameters that returns type.
    ExpressionHandle callOfNew(const std::string& name, const TypeHandle& type)
    {
        FunctionDecl* function = nullptr;
        // addFunction fills in function; the function type has an empty parameter scope and type
        // as its return type, and the call holds only the callee identifier, so it passes no
        // arguments.
        system.getGlobals().addFunction(TypeHandle::createFunction(ScopeHandle::createScope(), type), name, function);
        return ExpressionHandle::createNary(here, KindCall,
                                            {ExpressionHandle::createIdentifier(here, function->symbol)});
    }

    TimedAutomataSystem system;
};
}

// evaluateBinary on single values: truncating division, 32-bit wraparound, 0/1 logic and the
// inputs it refuses.
TEST(Interpreter, BinaryArithmetic)
{
    struct Case
    {
        int32_t left;
        ExpressionKind kind;
        int32_t right;
        int32_t result;
    };
    // Division truncates toward zero and a remainder takes the dividend's sign: 7 / -2 is -3 and
    // -7 % 2 is -1. Overflow wraps: INT32_MAX + 1 gives INT32_MIN, 65536 * 65536 = 2^32 gives 0,
    // and INT32_MIN / -1 gives INT32_MIN with remainder 0. Shift counts act as taken modulo 32 in
    // these rows: 33 shifts by 1 and -1 by 31, so 1 >> -1 is 0. And, Or and the comparisons give
    // only 0 or 1.
    const Case cases[] = {
        {7, KindDivide, -2, -3},
        {7, KindModulo, -2, 1},
        {-7, KindModulo, 2, -1},
        {-7, KindDivide, 2, -3},
        {INT32_MIN, KindDivide, -1, INT32_MIN},
        {INT32_MIN, KindModulo, -1, 0},
        {1, KindShiftLeft, 33, 2},
        {-8, KindShiftRight, 1, -4},
        {-1, KindShiftLeft, 31, INT32_MIN},
        {1, KindShiftRight, -1, 0},
        {INT32_MAX, KindPlus, 1, INT32_MIN},
        {INT32_MIN, KindMinus, 1, INT32_MAX},
        {65536, KindMultiply, 65536, 0},
        {6, KindBitAnd, 3, 2},
        {6, KindBitOr, 3, 7},
        {6, KindBitXor, 3, 5},
        {2, KindAnd, 0, 0},
        {2, KindAnd, -1, 1},
        {0, KindOr, 5, 1},
        {0, KindOr, 0, 0},
        {3, KindMin, -4, -4},
        {3, KindMax, -4, 3},
        {1, KindLess, 2, 1},
        {2, KindLessEqual, 2, 1},
        {2, KindEqual, 3, 0},
        {2, KindNotEqual, 3, 1},
        {2, KindGreaterEqual, 3, 0},
        {3, KindGreater, 2, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Interpreter::evaluateBinary(c.left, c.kind, c.right), c.result)
            << c.left << " " << c.kind << " " << c.right;
    // Zero divisors throw rather than wrap, and assignment, which is no value operator, is
    // refused.
    EXPECT_THROW(Interpreter::evaluateBinary(1, KindDivide, 0), InterpreterException);
    EXPECT_THROW(Interpreter::evaluateBinary(1, KindModulo, 0), InterpreterException);
    EXPECT_THROW(Interpreter::evaluateBinary(1, KindAssign, 0), InterpreterException);
    EXPECT_STREQ(InterpreterException().what(), "InterpreterException");
    EXPECT_STREQ(UndefinedRangeException().what(), "UndefinedRangeException");
}

// Lookups of constants, array elements and record fields through a valuation, the sizes of types,
// and what has no value.
TEST_F(Evaluation, ConstantsArraysAndRecords)
{
    SymbolHandle n = constantVariable("N", TypeHandle::intBase(), k(3));
    TypeHandle intArray = TypeHandle::createArray(k(3), TypeHandle::intBase());
    constantVariable("a", intArray, list({k(1), k(5), k(3)}));
    // Fields first (one int) and pair (two ints) make a record of 3 values; r is {1, {2, 3}}.
    ScopeHandle fields = ScopeHandle::createScope();
    fields.addSymbol("first", TypeHandle::intBase(), nullptr);
    fields.addSymbol("pair", TypeHandle::createArray(k(2), TypeHandle::intBase()), nullptr);
    TypeHandle record = TypeHandle::createRecord(fields);
    constantVariable("r", record, list({k(1), list({k(2), k(3)})}));
    // A plain variable, so it has no value in the constant valuation.
    variable("x", TypeHandle::intBase());

    Interpreter interpreter(system.getConstantValuation());
    // N * 2 + 1 with N = 3 gives 7.
    EXPECT_EQ(interpreter.evaluate(bin(KindPlus, bin(KindMultiply, id("N"), k(2)), k(1))), 7);
    EXPECT_EQ(interpreter.evaluate(bin(KindArrayIndex, id("a"), k(1))), 5);
    // a has indices 0 to 2, so 3 and -1 both throw.
    EXPECT_THROW(interpreter.evaluate(bin(KindArrayIndex, id("a"), k(3))), InterpreterException);
    EXPECT_THROW(interpreter.evaluate(bin(KindArrayIndex, id("a"), k(-1))), InterpreterException);

    // Evaluating into a vector appends: field 1 of r, pair, adds 2 and 3 after the 99 already
    // there.
    std::vector<int32_t> value{99};
    interpreter.evaluate(ExpressionHandle::createDot(here, id("r"), 1), value);
    EXPECT_EQ(value, (std::vector<int32_t>{99, 2, 3}));
    // sizeOf counts int values: 1 for first plus 2 for pair, 4 records make 12, void holds none,
    // and an array of size 0 throws.
    EXPECT_EQ(interpreter.sizeOf(record), 3);
    EXPECT_EQ(interpreter.sizeOf(TypeHandle::createArray(k(4), record)), 12);
    EXPECT_THROW(interpreter.sizeOf(TypeHandle::createArray(k(0), record)), InterpreterException);
    EXPECT_EQ(interpreter.sizeOf(TypeHandle::voidBase()), 0);
    // r has fields 0 and 1 only.
    EXPECT_THROW(interpreter.evaluate(ExpressionHandle::createDot(here, id("r"), 2)), InterpreterException);

    // Both operands of && are evaluated.
    EXPECT_THROW(interpreter.evaluate(bin(KindAnd, k(0), id("x"))), InterpreterException);
    // The condition 0 picks 4, and x, which has no value, causes no throw here.
    EXPECT_EQ(interpreter.evaluate(ExpressionHandle::createTernary(here, KindInlineIf, k(0), id("x"), k(4))), 4);
    EXPECT_EQ(interpreter.evaluate(ExpressionHandle::createUnary(here, KindNot, k(3))), 0);
    // Negating INT32_MIN wraps to itself.
    EXPECT_EQ(interpreter.evaluate(ExpressionHandle::createUnary(here, KindUnaryMinus, k(INT32_MIN))), INT32_MIN);
    // An empty handle, an assignment and an empty list all throw.
    EXPECT_THROW(interpreter.evaluate(ExpressionHandle()), InterpreterException);
    EXPECT_THROW(interpreter.evaluate(bin(KindAssign, id("x"), k(1))), InterpreterException);
    EXPECT_THROW(interpreter.evaluate(list({})), InterpreterException);
    // evaluateRange takes lower and upper bound expressions: 2 and N give [2, 3], and an empty
    // bound throws.
    EXPECT_EQ(interpreter.evaluateRange({k(2), id("N")}), IntRange(2, 3));
    EXPECT_THROW(interpreter.evaluateRange({ExpressionHandle(), k(1)}), InterpreterException);

    // A valuation added later fills in, without replacing what is there.
    Interpreter later;
    // A default Interpreter starts with no valuation, so N has no value.
    EXPECT_THROW(later.evaluate(id("N")), InterpreterException);
    // N gets 8 first; the system's valuation added afterwards keeps 8, and the count equals the
    // system's because N is not entered twice.
    later.addValuation({{n, k(8)}});
    later.addValuation(system.getConstantValuation());
    EXPECT_EQ(later.evaluate(id("N")), 8);
    EXPECT_EQ(later.getValuation().size(), system.getConstantValuation().size());
}

// Long definition chains, cycles between constants, and very deep expression trees.
TEST_F(Evaluation, ChainsCyclesAndDeepExpressions)
{
    // Each constant is defined from the previous one twice; remembered
    // values keep this linear.
    constantVariable("c0", TypeHandle::intBase(), k(1));
    // c_i = (c_{i-1} - c_{i-1}) + i is always i, so c39 is 39; without remembered values c0 would
    // be reached 2^39 times.
    for (int i = 1; i < 40; ++i) {
        std::string previous = "c" + std::to_string(i - 1);
        constantVariable("c" + std::to_string(i), TypeHandle::intBase(),
                         bin(KindPlus, bin(KindMinus, id(previous), id(previous)), k(i)));
    }
    Interpreter interpreter(system.getConstantValuation());
    EXPECT_EQ(interpreter.evaluate(id("c39")), 39);

    // A constant defined through itself has no value and does not hang.
    TypeHandle holder;
    ScopeHandle scope = ScopeHandle::createScope();
    // p and q share holder, so both are const int; p = q and q = p + 1 form a cycle, and
    // evaluating p must throw.
    SymbolHandle p = scope.addSymbol("p", constant(holder, TypeHandle::intBase()), nullptr);
    SymbolHandle q = scope.addSymbol("q", holder, nullptr);
    Interpreter cycle({{p, ExpressionHandle::createIdentifier(here, q)},
                       {q, bin(KindPlus, ExpressionHandle::createIdentifier(here, p), k(1))}});
    EXPECT_THROW(cycle.evaluate(ExpressionHandle::createIdentifier(here, p)), InterpreterException);

    // The same for ranges of constants that have no value of their own.
    variable("bit", TypeHandle::createInteger(k(0), k(1)));
    // d0 takes the range of bit, [0, 1], but no value; each d_i = d_{i-1} + d_{i-1} doubles the
    // range, so d3 is [0, 8].
    constantVariable("d0", TypeHandle::intBase(), id("bit"));
    for (int i = 1; i < 40; ++i) {
        std::string previous = "d" + std::to_string(i - 1);
        constantVariable("d" + std::to_string(i), TypeHandle::intBase(), bin(KindPlus, id(previous), id(previous)));
    }
    RangeEvaluator chained(system);
    EXPECT_EQ(chained.rangeOf(id("d3")), IntRange(0, 8));
    // 2^39 does not fit 32 bits, so d39's range is every int; evaluating it throws because bit has
    // no value.
    EXPECT_EQ(chained.rangeOf(id("d39")), IntRange(INT32_MIN, INT32_MAX));
    EXPECT_THROW(chained.evaluate(id("d39")), InterpreterException);

    // A left-leaning chain ((0 + 1) + 1) + ... 100000 deep, which evaluates to 100000 and ranges
    // to that single value.
    ExpressionHandle sum = k(0);
    for (int i = 0; i < 100000; ++i)
        sum = bin(KindPlus, sum, k(1));
    EXPECT_EQ(interpreter.evaluate(sum), 100000);
    RangeEvaluator ranges(system.getConstantValuation());
    EXPECT_EQ(ranges.rangeOf(sum), IntRange(100000));

    // A chain of 100000 unary minus nodes is expected to be refused: evaluate throws
    // InterpreterException and rangeOf UndefinedRangeException.
    ExpressionHandle nested = k(1);
    for (int i = 0; i < 100000; ++i)
        nested = ExpressionHandle::createUnary(here, KindUnaryMinus, nested);
    EXPECT_THROW(interpreter.evaluate(nested), InterpreterException);
    EXPECT_THROW(ranges.rangeOf(nested), UndefinedRangeException);
}

// rangeOf over declared variable ranges, constants, constant tables and calls, and the cases with
// no range.
TEST_F(Evaluation, Ranges)
{
    constantVariable("N", TypeHandle::intBase(), k(3));
    // x is [0, 10] and y [-3, 10]; free, clk and flag get the base int, clock and bool types.
    variable("x", TypeHandle::createInteger(k(0), k(10)));
    variable("y", TypeHandle::createInteger(k(-3), k(10)));
    variable("free", TypeHandle::intBase());
    variable("clk", TypeHandle::clockBase());
    variable("flag", TypeHandle::boolBase());
    // The elements of arr range from -1 to N, so arr[x] gives [-1, 3].
    variable("arr", TypeHandle::createArray(k(2), TypeHandle::createInteger(k(-1), id("N"))));
    TypeHandle row = TypeHandle::createArray(k(2), TypeHandle::intBase());
    // m = {{1, 2}, {3, 9}}, a constant table.
    constantVariable("m", TypeHandle::createArray(k(2), row), list({list({k(1), k(2)}), list({k(3), k(9)})}));
    const ExpressionHandle callF = callOfNew("f", TypeHandle::intBase());
    const ExpressionHandle callG = callOfNew("g", TypeHandle::createInteger(k(0), k(5)));
    // Built from the whole system, so declared variable ranges count as well as constant values.
    RangeEvaluator ranges(system);

    struct Case
    {
        ExpressionHandle expression;
        IntRange range;
    };
    // Each occurrence of x counts on its own, so x - x gives [-10, 10], not 0. Assignments meet
    // the target's declared range: x = 20 gives lower max(20, 0) = 20 and upper min(20, 10) = 10,
    // an empty range. x += 5 cuts [5, 15] to [5, 10], and ++x cuts [1, 11] to [1, 10], while x++
    // keeps x's range. An inline if takes the hull of both branches unless its condition is
    // constant, and a comma takes its right side.
    const std::vector<Case> cases = {
        {bin(KindPlus, bin(KindMultiply, id("N"), k(2)), k(1)), IntRange(7)},
        {bin(KindPlus, id("x"), k(1)), IntRange(1, 11)},
        {bin(KindMinus, id("x"), id("x")), IntRange(-10, 10)},
        {ExpressionHandle::createUnary(here, KindUnaryMinus, id("x")), IntRange(-10, 0)},
        {bin(KindLess, id("x"), k(3)), IntRange(0, 1)},
        {bin(KindLess, id("N"), k(3)), IntRange(0)},
        {bin(KindAnd, id("flag"), k(1)), IntRange(0, 1)},
        {ExpressionHandle::createUnary(here, KindNot, id("N")), IntRange(0)},
        {bin(KindAssign, id("x"), k(20)), IntRange(20, 10)},
        {bin(KindPlusAssign, id("x"), k(5)), IntRange(5, 10)},
        {bin(KindBitAnd, id("x"), k(5)), IntRange(0, 15)},
        {bin(KindBitAnd, id("y"), ExpressionHandle::createUnary(here, KindUnaryMinus, k(1))), IntRange(-16, 15)},
        {bin(KindMin, id("x"), id("y")), IntRange(-3, 10)},
        {ExpressionHandle::createUnary(here, KindPostIncrement, id("x")), IntRange(0, 10)},
        {ExpressionHandle::createUnary(here, KindPreIncrement, id("x")), IntRange(1, 10)},
        {ExpressionHandle::createUnary(here, KindPreDecrement, id("x")), IntRange(0, 9)},
        {ExpressionHandle::createTernary(here, KindInlineIf, id("flag"), id("x"), id("y")), IntRange(-3, 10)},
        {ExpressionHandle::createTernary(here, KindInlineIf, k(1), id("N"), id("y")), IntRange(3)},
        {ExpressionHandle::createBinary(here, KindComma, id("y"), id("x")), IntRange(0, 10)},
        {id("flag"), IntRange(0, 1)},
        {bin(KindArrayIndex, id("arr"), id("x")), IntRange(-1, 3)},
        {index(index(id("m"), k(1)), k(0)), IntRange(3)},
        // Variable indices into a constant table: any of its values.
        {index(index(id("m"), id("x")), k(0)), IntRange(1, 9)},
        {callG, IntRange(0, 5)},
        // A return type without a range bounds nothing, and throws nothing.
        {callF, IntRange(INT32_MIN, INT32_MAX)},
        // A divisor that is always 0: the rows over its bounds all the same.
        {bin(KindDivide, id("x"), k(0)), IntRange(-10, 10)},
        {bin(KindModulo, id("x"), k(0)), IntRange(0)},
        {bin(KindDivide, k(4), bin(KindMinus, id("N"), id("N"))), IntRange(-4, 4)},
    };
    // The computed range is printed with the expression, so a failing row shows what came out.
    for (const Case& c : cases) {
        IntRange r = ranges.rangeOf(c.expression);
        EXPECT_EQ(r, c.range) << c.expression.toString() << " gives " << r;
    }
    // An int without a range, a clock, a clock rate and an empty handle have no range and throw.
    EXPECT_THROW(ranges.rangeOf(id("free")), UndefinedRangeException);
    EXPECT_THROW(ranges.rangeOf(id("clk")), UndefinedRangeException);
    EXPECT_THROW(ranges.rangeOf(ExpressionHandle::createUnary(here, KindRate, id("clk"))), UndefinedRangeException);
    EXPECT_THROW(ranges.rangeOf(ExpressionHandle()), UndefinedRangeException);
    // rangeOfBinary throws for KindAnd, though rangeOf accepts flag && 1 above.
    EXPECT_THROW(RangeEvaluator::rangeOfBinary(KindAnd, IntRange(0, 1), IntRange(0, 1)), UndefinedRangeException);
    // True for bool and bounded int, false for a clock.
    EXPECT_TRUE(ranges.isIntegral(id("flag")));
    EXPECT_TRUE(ranges.isIntegral(id("x")));
    EXPECT_FALSE(ranges.isIntegral(id("clk")));
}

// Ranges inside a template instance, where parameters resolve through the instance's mapping to
// their arguments.
TEST_F(Evaluation, RangesThroughParameters)
{
    // template T(const int& cr[2], int& ref, const int c)
    variable("v", TypeHandle::createArray(k(2), TypeHandle::createInteger(k(2), k(7))));
    variable("w", TypeHandle::createInteger(k(-5), k(5)));
    TypeHandle holder;
    ScopeHandle parameters = ScopeHandle::createScope();
    // An array of plain int taken by constant reference; its elements get their range from v, the
    // argument mapped to it.
    TypeHandle constRef =
        TypeHandle::createArray(k(2), TypeHandle::intBase()).setPrefix(true, PrefixConstant | PrefixReference);
    SymbolHandle cr = parameters.addSymbol("cr", constRef, nullptr);
    SymbolHandle ref = parameters.addSymbol("ref", TypeHandle::intBase().setPrefix(true, PrefixReference), nullptr);
    SymbolHandle c = parameters.addSymbol("c", constant(holder, TypeHandle::intBase()), nullptr);
    SymbolHandle plain = parameters.addSymbol("plain", TypeHandle::intBase(), nullptr);
    TemplateDecl* templ = system.addTemplate("T", parameters);
    InstanceDecl* instance = system.addInstance("I", templ);
    // cr gets v, ref gets v[0], c gets 4 and plain gets 1.
    instance->mapping[cr] = id("v");
    instance->mapping[ref] = bin(KindArrayIndex, id("v"), k(0));
    instance->mapping[c] = k(4);
    instance->mapping[plain] = k(1);
    // Evaluated for instance I, so identifiers of T's parameters look up this mapping.
    RangeEvaluator ranges(system, *instance);
    auto at = [](const SymbolHandle& s) { return ExpressionHandle::createIdentifier(here, s); };

    // cr[1] reads through the mapping to v's elements, [2, 7], not the unbounded int of cr's own
    // type.
    EXPECT_EQ(ranges.rangeOf(bin(KindArrayIndex, at(cr), k(1))), IntRange(2, 7));
    EXPECT_EQ(ranges.rangeOf(at(ref)), IntRange(2, 7));
    EXPECT_EQ(ranges.rangeOf(at(c)), IntRange(4));
    // c + c with c bound to 4 is the single value 8.
    EXPECT_EQ(ranges.rangeOf(bin(KindPlus, at(c), at(c))), IntRange(8));
    // A plain parameter is a point when evaluated.
    EXPECT_EQ(ranges.rangeOf(at(plain)), IntRange(1));

    // A process made from the instance's symbol resolves c to 4 as well.
    SymbolHandle s = instance->symbol;
    ProcessDecl* process = system.addProcess(s);
    RangeEvaluator processRanges(system, *process);
    EXPECT_EQ(processRanges.rangeOf(at(c)), IntRange(4));
}

// For every operand pair tried, each defined result of evaluateBinary must lie in the range
// rangeOfBinary computes.
TEST(RangeOfBinary, HoldsEveryResult)
{
    const ExpressionKind kinds[] = {KindPlus,  KindMinus,  KindMultiply,  KindDivide,     KindModulo, KindBitAnd,
                                    KindBitOr, KindBitXor, KindShiftLeft, KindShiftRight, KindMin,    KindMax};
    std::vector<IntRange> ranges;
    // The 12 bounds give 78 ranges with lower <= upper, each paired with every other for every
    // kind.
    const int32_t bounds[] = {-20, -9, -8, -4, -1, 0, 1, 3, 4, 8, 16, 20};
    for (int32_t lower : bounds)
        for (int32_t upper : bounds)
            if (lower <= upper)
                ranges.emplace_back(lower, upper);
    // Near the 32-bit limits, and shift counts around 32.
    const IntRange limits[] = {
        {INT32_MIN, INT32_MIN + 3},
        {INT32_MAX - 3, INT32_MAX},
        {-1, 1},
        {30, 33},
        {(1 << 30) - 2, (1 << 30) + 1},
        {-(1 << 30) - 1, -(1 << 30) + 2},
        {INT32_MIN, INT32_MIN},
        {INT32_MAX, INT32_MAX},
        {-2, -1},
        {65535, 65537},
    };
    // Ranges of at most four values near the 32-bit limits, paired only among themselves and the
    // four small ranges added below, so checking every pair stays quick.
    std::vector<IntRange> wide(std::begin(limits), std::end(limits));
    wide.insert(wide.end(), {IntRange(-3, 3), IntRange(0, 2), IntRange(-2, 0), IntRange(31, 32)});

    // Returns false at the first result outside the answer, after recording one failure.
    auto check = [](ExpressionKind kind, const IntRange& a, const IntRange& b) {
        IntRange answer = RangeEvaluator::rangeOfBinary(kind, a, b);
        // int64_t counters, so ++l past an upper bound of INT32_MAX cannot overflow.
        for (int64_t l = a.lower; l <= a.upper; ++l)
            for (int64_t r = b.lower; r <= b.upper; ++r) {
                int32_t v;
                try {
                    v = Interpreter::evaluateBinary(int32_t(l), kind, int32_t(r));
                } catch (const InterpreterException&) {
                    // A zero divisor throws, and such a pair has no result to hold.
                    continue;
                }
                if (!answer.contains(v)) {
                    ADD_FAILURE() << "kind " << kind << ": " << l << " op " << r << " = " << v << " outside " << answer
                                  << " for " << a << " and " << b;
                    return false;
                }
            }
        return true;
    };
    for (ExpressionKind kind : kinds) {
        // ok skips a kind's remaining pairs after its first failure, so a bad kind reports once.
        bool ok = true;
        for (const IntRange& a : ranges)
            for (const IntRange& b : ranges)
                if (ok)
                    ok = check(kind, a, b);
        for (const IntRange& a : wide)
            for (const IntRange& b : wide)
                if (ok)
                    ok = check(kind, a, b);
    }
    // Empty operands give the empty range.
    EXPECT_TRUE(RangeEvaluator::rangeOfBinary(KindPlus, IntRange(), IntRange(1)).isEmpty());
    // Exact where the operands are single values.
    EXPECT_EQ(RangeEvaluator::rangeOfBinary(KindModulo, IntRange(-7), IntRange(2)), IntRange(-1));
}

// Expected ranges for division and modulo where divisors are 0 or cross it.
TEST(RangeOfBinary, QuotientAndRemainderRows)
{
    struct Case
    {
        ExpressionKind kind;
        IntRange a;
        IntRange b;
        IntRange expected;
    };
    // 4 / [0, 2] uses divisors 1 and 2, giving 4 and 2, so [2, 4]; [-8, 6] / [2, 4] reaches -8 / 2
    // = -4 and 6 / 2 = 3. A divisor of 0 alone gives a remainder range of 0.
    const Case cases[] = {
        // A divisor bound of 0 stands for the nearest divisor: 1 from below
        // the range, -1 from above.
        {KindDivide, IntRange(4), IntRange(0), IntRange(-4, 4)},
        {KindDivide, IntRange(-6, 9), IntRange(0), IntRange(-9, 9)},
        {KindDivide, IntRange(4), IntRange(0, 2), IntRange(2, 4)},
        {KindDivide, IntRange(4), IntRange(-2, 0), IntRange(-4, -2)},
        // Across 0 the divisors -1 and 1 give the largest quotients.
        {KindDivide, IntRange(4), IntRange(-2, 2), IntRange(-4, 4)},
        {KindDivide, IntRange(-8, 6), IntRange(2, 4), IntRange(-4, 3)},
        {KindDivide, IntRange(7), IntRange(-2), IntRange(-3)},
        {KindDivide, IntRange(INT32_MIN), IntRange(-1), IntRange(INT32_MIN)},
        {KindModulo, IntRange(4), IntRange(0), IntRange(0)},
        {KindModulo, IntRange(-7, 7), IntRange(0), IntRange(0)},
        {KindModulo, IntRange(3, 20), IntRange(-5, 5), IntRange(0, 5)},
        {KindModulo, IntRange(-20, -3), IntRange(0, 5), IntRange(-5, 0)},
        {KindModulo, IntRange(-7), IntRange(2), IntRange(-1)},
        {KindModulo, IntRange(INT32_MIN), IntRange(-1), IntRange(0)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RangeEvaluator::rangeOfBinary(c.kind, c.a, c.b), c.expected)
            << "kind " << c.kind << " of " << c.a << " and " << c.b;
}

// Random pairs of small ranges, from a fixed seed so every run draws the same rounds, half
// dividing and half taking remainders.
TEST(RangeOfBinary, QuotientsAndRemaindersHoldEveryValue)
{
    // Small operand ranges, many of them holding 0 or being 0, checked
    // against every value the operands give.  A quotient range is the hull
    // of those values.  A remainder has the sign of the dividend and is
    // smaller than the divisor: its range keeps to the dividends' side of 0,
    // reaches no farther than they do, and no farther than the largest
    // divisor's magnitude M (one past the largest remainder, M - 1).
    std::mt19937 random(4106);
    // Shape 0 gives 0 alone, shape 1 a range from lower to 0 or from 0 to lower, and shapes 2 and
    // 3 give [lower, lower + width] with lower in -12..12 and width 0..8.
    auto pick = [&]() {
        const int32_t shape = int32_t(random() % 4);
        if (shape == 0)
            return IntRange(0);
        const int32_t lower = int32_t(random() % 25) - 12;
        const int32_t width = int32_t(random() % 9);
        if (shape == 1)  // reaching 0 from one side
            return lower <= 0 ? IntRange(lower, 0) : IntRange(0, lower);
        return IntRange(lower, lower + width);
    };
    // Counts the nonzero-divisor pairs checked across all rounds.
    int32_t defined = 0;
    for (int round = 0; round < 20000; ++round) {
        // Even rounds divide, odd rounds take remainders.
        const ExpressionKind kind = round % 2 == 0 ? KindDivide : KindModulo;
        const IntRange a = pick();
        const IntRange b = pick();
        const IntRange answer = RangeEvaluator::rangeOfBinary(kind, a, b);
        // lowest and highest collect the hull of the defined values; they stay crossed when every
        // divisor is 0.
        int32_t lowest = INT32_MAX;
        int32_t highest = INT32_MIN;
        for (int32_t l = a.lower; l <= a.upper; ++l)
            for (int32_t r = b.lower; r <= b.upper; ++r) {
                // A zero divisor has no value; evaluateBinary would throw for it.
                if (r == 0)
                    continue;
                const int32_t v = kind == KindDivide ? l / r : l % r;
                lowest = std::min(lowest, v);
                highest = std::max(highest, v);
                ++defined;
                if (!answer.contains(v)) {
                    ADD_FAILURE() << "kind " << kind << ": " << l << " op " << r << " = " << v << " outside " << answer
                                  << " for " << a << " and " << b;
                    return;
                }
            }
        // Without a defined value the answer still comes from the rows.
        EXPECT_FALSE(answer.isEmpty()) << a << " and " << b;
        // With no defined value, for example b = [0, 0], only the non-empty check above applies.
        if (lowest > highest)
            continue;
        // A quotient range must be exactly the hull of the values.
        if (kind == KindDivide) {
            ASSERT_EQ(answer, IntRange(lowest, highest)) << a << " / " << b;
        } else {
            const int32_t m = std::max(std::abs(b.lower), std::abs(b.upper));
            // For a = [3, 20] and b = [-5, 5], m = 5 and allowed is [max(0, -5), min(20, 5)] = [0,
            // 5], matching the row in QuotientAndRemainderRows.
            const IntRange allowed(std::max(std::min(0, a.lower), -m), std::min(std::max(0, a.upper), m));
            ASSERT_TRUE(allowed.contains(answer.lower) && allowed.contains(answer.upper))
                << answer << " for " << a << " % " << b << ", values in " << IntRange(lowest, highest);
        }
    }
    // Makes sure the rounds checked enough value pairs to mean something.
    EXPECT_GT(defined, 100000);
}

// boundedRangeOf against rangeOf: where a range may not hold the values, the bounded form throws
// UndefinedRangeException whose gap describes why, while rangeOf still answers.
TEST_F(Evaluation, BoundedRangesRefuseWhatBoundsNothing)
{
    variable("x", TypeHandle::createInteger(k(0), k(10)));
    // low reaches INT32_MIN and wide INT32_MAX, so operations near them overflow; unit gives the
    // divisors -1 and 1.
    variable("low", TypeHandle::createInteger(k(INT32_MIN), k(0)));
    variable("unit", TypeHandle::createInteger(k(-1), k(1)));
    variable("wide", TypeHandle::createInteger(k(0), k(INT32_MAX)));
    // Z - Z is 0, a divisor whose range is a single 0.
    constantVariable("Z", TypeHandle::intBase(), k(0));
    const ExpressionHandle callF = callOfNew("f", TypeHandle::intBase());
    const ExpressionHandle callG = callOfNew("g", TypeHandle::createInteger(k(0), k(5)));
    // Sums that double at each step: their range wraps far down the chain.
    variable("bit", TypeHandle::createInteger(k(0), k(1)));
    constantVariable("d0", TypeHandle::intBase(), id("bit"));
    for (int i = 1; i < 40; ++i) {
        std::string previous = "d" + std::to_string(i - 1);
        constantVariable("d" + std::to_string(i), TypeHandle::intBase(), bin(KindPlus, id(previous), id(previous)));
    }
    // A constant reference parameter bound to nothing, of elements without
    // a range.
    ScopeHandle parameters = ScopeHandle::createScope();
    // cr's scope is given to no template or instance here, so no argument gives its elements a
    // range.
    TypeHandle constRef =
        TypeHandle::createArray(k(2), TypeHandle::intBase()).setPrefix(true, PrefixConstant | PrefixReference);
    SymbolHandle cr = parameters.addSymbol("cr", constRef, nullptr);
    const ExpressionHandle element = bin(KindArrayIndex, ExpressionHandle::createIdentifier(here, cr), id("x"));

    // The range rangeOf gives when nothing bounds the values.
    const IntRange every(INT32_MIN, INT32_MAX);
    const std::string call = "the return type of f has no range";
    const std::string wraps = "its arithmetic may overflow 32 bits";
    struct Case
    {
        ExpressionHandle expression;
        IntRange range;     // what rangeOf answers
        bool bounded;       // whether that range bounds the values
        std::string cause;  // else the gap's words
    };
    // x * 300000000 can reach 3e9, past INT32_MAX, and x << 30 can reach 10 * 2^30; low - 1, -low
    // and low / unit all leave 32 bits at INT32_MIN. wide / unit stays bounded: with divisors -1
    // and 1 it gives [-INT32_MAX, INT32_MAX]. min(f(), 5) keeps its upper bound 5 but is still
    // unbounded because of the call. Of two causes, the left operand's is reported in both orders
    // shown.
    const std::vector<Case> cases = {
        {bin(KindPlus, id("x"), k(3)), IntRange(3, 13), true, ""},
        {callG, IntRange(0, 5), true, ""},
        {id("wide"), IntRange(0, INT32_MAX), true, ""},
        {bin(KindDivide, k(4), bin(KindMinus, id("Z"), id("Z"))), IntRange(-4, 4), true, ""},
        {bin(KindDivide, id("wide"), id("unit")), IntRange(-INT32_MAX, INT32_MAX), true, ""},
        {id("d3"), IntRange(0, 8), true, ""},
        {callF, every, false, call},
        {element, every, false, "the elements of cr depend on a parameter of its template"},
        {bin(KindPlus, id("x"), k(INT32_MAX)), every, false, wraps},
        {bin(KindMinus, id("low"), k(1)), every, false, wraps},
        {bin(KindMultiply, id("x"), k(300000000)), every, false, wraps},
        {bin(KindShiftLeft, id("x"), k(30)), every, false, wraps},
        {ExpressionHandle::createUnary(here, KindUnaryMinus, id("low")), every, false, wraps},
        {bin(KindDivide, id("low"), id("unit")), every, false, wraps},
        {id("d39"), every, false, wraps},
        {bin(KindMin, callF, k(5)), IntRange(INT32_MIN, 5), false, call},
        // The first cause only: the sum over every int follows from the call.
        {bin(KindPlus, callF, id("x")), every, false, call},
        {bin(KindPlus, bin(KindMultiply, id("x"), k(300000000)), callF), every, false, wraps},
        // d39 remembered, with its cause.
        {bin(KindPlus, k(1), id("d39")), every, false, wraps},
    };
    // Each evaluator remembers the ranges of symbols; asked in either order,
    // the two answers, and the cause, stay apart.
    RangeEvaluator lenientFirst(system);
    // One evaluator per order of asking; both remember symbol ranges.
    RangeEvaluator boundedFirst(system);
    // Returns the gap's description, or "bounded" when boundedRangeOf returns normally.
    auto causeOf = [](const RangeEvaluator& ranges, const ExpressionHandle& e) {
        try {
            ranges.boundedRangeOf(e);
        } catch (const UndefinedRangeException& undefined) {
            return undefined.gap.describe();
        }
        return std::string("bounded");
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expression.toString());
        // lenientFirst answers rangeOf before boundedRangeOf and boundedFirst after it; the
        // remembered ranges must give the same answers either way.
        EXPECT_EQ(lenientFirst.rangeOf(c.expression), c.range);
        if (c.bounded) {
            EXPECT_EQ(lenientFirst.boundedRangeOf(c.expression), c.range);
            EXPECT_EQ(boundedFirst.boundedRangeOf(c.expression), c.range);
        } else {
            EXPECT_EQ(causeOf(lenientFirst, c.expression), c.cause);
            EXPECT_EQ(causeOf(boundedFirst, c.expression), c.cause);
        }
        // Asked after the bounded form, rangeOf must still give the wide answer rather than throw.
        EXPECT_EQ(boundedFirst.rangeOf(c.expression), c.range);
    }
    // What has no range at all has none either way, for no cause it knows;
    // a declared range of names that have no value here (a template's
    // parameter, in a property) names the variable, remembered too.
    variable("free", TypeHandle::intBase());
    EXPECT_EQ(causeOf(lenientFirst, id("free")), "");
    TypeHandle holder;
    // K is a const parameter in cr's scope with no argument bound, and v's declared upper bound is
    // K.
    SymbolHandle parameter = parameters.addSymbol("K", constant(holder, TypeHandle::intBase()), nullptr);
    variable("v", TypeHandle::createInteger(k(0), ExpressionHandle::createIdentifier(here, parameter)));
    // Asked twice: the second time v's range is already remembered and must keep the same cause.
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(causeOf(lenientFirst, bin(KindPlus, id("v"), k(1))),
                  "the declared range of v depends on a parameter of its template");
}
