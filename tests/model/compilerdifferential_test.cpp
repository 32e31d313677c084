#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "model/errors.h"
#include "modellang/interpreter.h"
#include "compiled_model.h"

// Random integer expressions give the same value compiled and run as
// through the model language's constant interpreter.  The one specified
// difference: the interpreter evaluates both operands of && and || and so
// also raises a division by zero that short-circuit evaluation skips; the
// compiled code may then give a value where the interpreter gives none.
// Shift counts are kept non-negative (the compiled code refuses negative
// ones, the interpreter takes their low five bits).

namespace {

const char* const declarations =
    "const int C1 = 2000000000; const int C2 = -2147483647 - 1; const int C3 = 7; const int C4 = -1;\n"
    "int[-100,100] a = -7; int[0,1000] b = 613; int[-5,5] c = 0; int[-32768,32767] d = -32768;\n"
    "bool f = 1;\n"
    "process T() { state s; init s; } system T;";

const char* const leaves[] = {"C1", "C2", "C3", "C4", "a", "b", "c", "d", "f", "0", "1", "2", "-1", "31", "32"};
const char* const binaries[] = {"+",  "-",  "*", "/",  "%",  "&",  "|",  "^", "<<", ">>",
                                "<?", ">?", "<", "<=", "==", "!=", ">=", ">", "&&", "||"};

class ExpressionGenerator
{
public:
    explicit ExpressionGenerator(uint32_t seed) : random(seed) {}

    std::string next(int depth)
    {
        const int choice = pick(depth <= 0 ? 1 : 10);
        if (choice == 0)
            return leaves[pick(sizeof leaves / sizeof leaves[0])];
        if (choice == 1)
            return std::string("(") + (pick(2) == 0 ? "- " : "! ") + next(depth - 1) + ")";
        if (choice == 2)
            return "(" + next(depth - 1) + " ? " + next(depth - 1) + " : " + next(depth - 1) + ")";
        const std::string op = binaries[pick(sizeof binaries / sizeof binaries[0])];
        std::string right = next(depth - 1);
        if (op == "<<" || op == ">>")
            right = "(" + right + " & 31)";
        else if ((op == "/" || op == "%") && pick(10) != 0)
            right = "(" + right + " | 1)";
        return "(" + next(depth - 1) + " " + op + " " + right + ")";
    }

private:
    int pick(size_t n) { return static_cast<int>(random() % n); }
    std::mt19937 random;
};

class CompilerDifferentialTest : public CompiledModelTest
{};

TEST_F(CompilerDifferentialTest, CompiledCodeAgreesWithTheInterpreter)
{
    ASSERT_TRUE(compile(declarations));
    GlobalState* state = initialState();

    // The interpreter sees the variables as constants of their initial values.
    KLOB::valuation_t valuation = model->getConstantValuation();
    KLOB::ScopeHandle globals = model->getGlobals().scope;
    for (int32_t k = 0; k < globals.getSize(); ++k) {
        KLOB::SymbolHandle symbol = globals.getSymbol(k);
        if (valuation.count(symbol) == 0 && variable(symbol.getName()) != nullptr && symbol.getName().size() == 1)
            valuation[symbol] =
                KLOB::ExpressionHandle::createConstant(KLOB::SourcePosition{}, valueOf(state, symbol.getName()));
    }
    KLOB::Interpreter interpreter(valuation);

    ExpressionGenerator generator(20261216);
    int agreed = 0;
    int bothFailed = 0;
    int skippedByShortCircuit = 0;
    for (int n = 0; n < 10000; ++n) {
        const std::string text = generator.next(1 + n % 5);
        bool compiledFailed = false;
        bool interpretedFailed = false;
        int32_t compiled = 0;
        int32_t interpreted = 0;
        try {
            compiled = run(text, state);
        } catch (const CannotEvaluateExpression&) {
            compiledFailed = true;
        }
        try {
            interpreted = interpreter.evaluate(expression(text));
        } catch (const KLOB::InterpreterException&) {
            interpretedFailed = true;
        }
        if (compiledFailed || interpretedFailed) {
            if (compiledFailed) {
                EXPECT_TRUE(interpretedFailed) << text;
                ++bothFailed;
            } else {
                const bool shortCircuit = text.find("&&") != std::string::npos ||
                                          text.find("||") != std::string::npos || text.find(" ? ") != std::string::npos;
                EXPECT_TRUE(shortCircuit) << text;
                ++skippedByShortCircuit;
            }
            continue;
        }
        ASSERT_EQ(compiled, interpreted) << text;
        ++agreed;
    }
    RecordProperty("agreed", agreed);
    RecordProperty("bothFailed", bothFailed);
    RecordProperty("skippedByShortCircuit", skippedByShortCircuit);
    // Most expressions have a value; some divide by zero.
    EXPECT_GT(agreed, 9000);
    EXPECT_GT(bothFailed + skippedByShortCircuit, 0);
}

}  // namespace
