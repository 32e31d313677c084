/*
 * Tests the stack machine that runs compiled model code. It covers arithmetic and stack
 * instructions, run-time errors and the line they name, writes through assignments, compound
 * copies and comparisons, calls, stack and instruction limits, clock-constraint tests, the check
 * for code that may raise, and the listing. ProgramTest builds a fixed VariableTable over
 * SystemTest's one-process system and a Program over that table. Each helper appends code at the
 * end of the program and runs it from there on the initial state, so code piles up within a test
 * unless it is cleared. error and bug turn the two exception kinds into their messages.
 */
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "model/errors.h"
#include "model/program.h"
#include "model/region.h"
#include "model/system.h"
#include "model_fixture.h"
#include "zones/bounds.h"

namespace {

// Variables: 0 the global frame, 1 x, 2 y, 3 a, 4 b, 5 m, 6 an array of
// three cells 7..9 (0..5), 10 an array of three cells 11..13 (0..3), 14 a
// function variable whose value is its entry, 15 a regular 'a' again.
class ProgramTest : public SystemTest
{
protected:
    // The order of the add calls fixes the variable indices that the code pushes. The number given
    // to each clock, regular or meta entry is its slot: clock 2 is row 2 of the zone, and variable
    // 4 writes integer 1 of the state. Cells of wide, narrow and the grid rows are children of the
    // variable passed as their parent.
    void SetUp() override
    {
        SystemTest::SetUp();
        table = ObjectHandle<VariableTable>(new VariableTable());
        KLOB::SymbolHandle none;
        table->addConstant(nullptr, none, 0);
        table->addClock(nullptr, none, 1);
        table->addClock(nullptr, none, 2);
        table->addRegular(nullptr, none, 0);
        table->addRegular(nullptr, none, 1);
        table->addMeta(nullptr, none, 0);
        Variable* wide = table->addConstant(nullptr, none, 0);
        for (int k = 0; k < 3; ++k)
            table->addStatic(wide, none, "w" + std::to_string(k), 0, 5);
        Variable* narrow = table->addConstant(nullptr, none, 0);
        for (int k = 0; k < 3; ++k)
            table->addStatic(narrow, none, "n" + std::to_string(k), 0, 3);
        function = static_cast<ConstantVariable*>(table->addConstant(nullptr, none, 0));
        // 15: two rows (16, 19) of two cells each.
        Variable* grid = table->addConstant(nullptr, none, 0);
        for (int r = 0; r < 2; ++r) {
            Variable* row = table->addConstant(grid, none, 0);
            for (int k = 0; k < 2; ++k)
                table->addStatic(row, none, "g" + std::to_string(r) + std::to_string(k), 0, 3);
        }
        program = ObjectHandle<Program>(new Program(table));
        // The initial state that runs read and write; TearDown releases it.
        state = system->getInitialState();
    }
    void TearDown() override
    {
        state->release();
        program.reset();
        table.reset();
        SystemTest::TearDown();
    }

    // reserve(0) answers the current end of the code, so the emitted words start at the returned
    // entry.
    int32_t entryOf(const std::vector<int32_t>& code)
    {
        const int32_t entry = program->reserve(0);
        for (int32_t w : code)
            program->emit(w);
        return entry;
    }
    // Runs from a fresh entry at the end of the code. on defaults to the fixture's state.
    int32_t run(const std::vector<int32_t>& code, PublicState* on = nullptr)
    {
        return runProgram(*program, on != nullptr ? on : state, entryOf(code));
    }
    // Only CannotEvaluateExpression is caught here; a Bug passes on to the caller.
    std::string error(const std::vector<int32_t>& code)
    {
        try {
            run(code);
        } catch (const CannotEvaluateExpression& e) {
            return e.what();
        }
        return "no error";
    }
    // The message of a Bug, which malformed code raises, as MalformedCodeIsABug shows.
    std::string bug(const std::vector<int32_t>& code)
    {
        try {
            run(code);
        } catch (const Bug& e) {
            return e.what();
        }
        return "no bug";
    }

    ObjectHandle<VariableTable> table;
    ObjectHandle<Program> program;
    // Variable 14. Its value is the entry that OP_LOADVAR pushes for OP_CALL.
    ConstantVariable* function = nullptr;
    GlobalState* state = nullptr;
};

TEST_F(ProgramTest, BinaryOperators)
{
    struct Case
    {
        int32_t a;
        int32_t b;
        Opcode op;
        int32_t expected;
    };
    // Division and remainder truncate toward zero: -7 / 2 = -3 and -7 % 2 = -1. INT32_MIN / -1
    // gives INT32_MIN with remainder 0. Shift counts are taken modulo 32 (1 << 33 = 2, -8 >> 33 =
    // -4), and right shifts keep the sign. OP_AND is logical (5 && 3 = 1), and sums and products
    // wrap.
    const Case cases[] = {
        {7, -2, OP_DIV, -3},
        {7, -2, OP_MOD, 1},
        {-7, 2, OP_MOD, -1},
        {-7, 2, OP_DIV, -3},
        {INT32_MIN, -1, OP_DIV, INT32_MIN},
        {INT32_MIN, -1, OP_MOD, 0},
        {1, 32, OP_BLSH, 1},
        {1, 33, OP_BLSH, 2},
        {1, 31, OP_BLSH, INT32_MIN},
        {-8, 1, OP_BRSH, -4},
        {-8, 33, OP_BRSH, -4},
        {5, 3, OP_AND, 1},
        {5, 0, OP_AND, 0},
        {INT32_MAX, 1, OP_PLUS, INT32_MIN},
        {INT32_MIN, -1, OP_PLUS, INT32_MAX},
        {0x10000, 0x10000, OP_MULT, 0},
        {INT32_MIN, -1, OP_MULT, INT32_MIN},
        {6, 3, OP_BAND, 2},
        {6, 3, OP_BOR, 7},
        {6, 3, OP_BXOR, 5},
        {2, 3, OP_LT, 1},
        {3, 3, OP_LT, 0},
        {3, 3, OP_LE, 1},
        {4, 3, OP_LE, 0},
        {3, 3, OP_EQ, 1},
        {-4, 3, OP_MIN, -4},
        {-4, 3, OP_MAX, 3},
    };
    // Each program pushes a and then b, so b is on top and is the right operand.
    for (const Case& c : cases)
        EXPECT_EQ(run({OP_PUSH, c.a, OP_PUSH, c.b, c.op, OP_HALT}), c.expected) << c.a << " op " << c.op << " " << c.b;
}

TEST_F(ProgramTest, UnaryAndStackOperators)
{
    // OP_NOT maps any nonzero word to 0, and OP_UMINUS wraps INT32_MIN onto itself.
    EXPECT_EQ(run({OP_PUSH, -4, OP_NOT, OP_HALT}), 0);
    EXPECT_EQ(run({OP_PUSH, 0, OP_NOT, OP_HALT}), 1);
    EXPECT_EQ(run({OP_PUSH, 5, OP_UMINUS, OP_HALT}), -5);
    EXPECT_EQ(run({OP_PUSH, INT32_MIN, OP_UMINUS, OP_HALT}), INT32_MIN);
    EXPECT_EQ(run({OP_PUSH, 3, OP_COPY, OP_PLUS, OP_HALT}), 6);
    EXPECT_EQ(run({OP_PUSH, 3, OP_PUSH, 4, OP_POP, OP_HALT}), 3);
    EXPECT_EQ(run({OP_PUSH, 3, OP_PUSH, 4, OP_SWAP, OP_HALT}), 3);
    EXPECT_EQ(run({OP_PUSH, 3, OP_PUSH, 4, OP_SWAP, OP_POP, OP_HALT}), 4);
    // pick copies the word k below the top: 0 is the top itself.
    EXPECT_EQ(run({OP_PUSH, 5, OP_PUSH, 6, OP_PUSH, 7, OP_PUSH, 2, OP_PICK, OP_HALT}), 5);
    // OP_PICK pops k before copying: on 5, 6 with k = 1 it copies 5, and 5 + 6 + 5 = 16.
    EXPECT_EQ(run({OP_PUSH, 5, OP_PUSH, 6, OP_PUSH, 1, OP_PICK, OP_PLUS, OP_PLUS, OP_HALT}), 16);
    EXPECT_EQ(run({OP_PUSH, 3, OP_PUSH, 0, OP_PICK, OP_PLUS, OP_HALT}), 6);
    // Jump targets are absolute indices into the code.
    program->code.clear();
    // From index 0: NOP at 0, push at 1, OP_JMPZ at 3 with target 7, push 10 at 5, halt at 7. The
    // top is 1, so the jump is not taken and the answer is 10.
    EXPECT_EQ(run({OP_NOP, OP_PUSH, 1, OP_JMPZ, 7, OP_PUSH, 10, OP_HALT}), 10);
    program->code.clear();
    // Here the top is 0, so the jump to 6 skips push 10 and leaves 20 on top.
    EXPECT_EQ(run({OP_PUSH, 0, OP_JMPZ, 6, OP_PUSH, 10, OP_PUSH, 20, OP_HALT}), 20);
    // The code is not cleared here, so the target is computed from the entry this run will get:
    // entry + 4 skips push 1.
    const int32_t entry = program->reserve(0);
    EXPECT_EQ(run({OP_JMP, entry + 4, OP_PUSH, 1, OP_PUSH, 2, OP_HALT}), 2);
    // OP_DATA 2 pushes two words above 9, and the two pops remove them.
    EXPECT_EQ(run({OP_PUSH, 9, OP_DATA, 2, OP_POP, OP_POP, OP_HALT}), 9);
    // An empty stack halts on word 0.
    EXPECT_EQ(run({OP_HALT}), 0);
}

TEST_F(ProgramTest, RunTimeErrorsCarryTheLine)
{
    struct Case
    {
        std::vector<int32_t> code;
        const char* message;
    };
    // With no OP_LINE the line is 0. Messages name the variable: 3 is a (0..10) and 4 is b
    // (-5..5). b's initial -2 plus 8 is 6, which is past its range. Variable 6 has cells 0 to 2,
    // so index 3 is out of range.
    const Case cases[] = {
        {{OP_LINE, 12, OP_PUSH, 5, OP_PUSH, 0, OP_MOD, OP_HALT}, "Division by zero at line 12"},
        {{OP_LINE, 13, OP_PUSH, 5, OP_PUSH, 0, OP_DIV, OP_HALT}, "Division by zero at line 13"},
        {{OP_PUSH, 5, OP_PUSH, 0, OP_DIV, OP_HALT}, "Division by zero at line 0"},
        {{OP_LINE, 2, OP_PUSH, 1, OP_PUSH, -1, OP_BLSH, OP_HALT}, "Left shift count is negative at line 2"},
        {{OP_LINE, 3, OP_PUSH, 1, OP_PUSH, -1, OP_BRSH, OP_HALT}, "Right shift count is negative at line 3"},
        {{OP_LINE, 4, OP_PUSH, 3, OP_PUSH, 11, OP_ASSIGN, OP_HALT},
         "Assignment to variable a at line 4 is out of range"},
        {{OP_LINE, 5, OP_PUSH, 4, OP_PUSH, 8, OP_INCREMENT, OP_HALT},
         "Increment on variable b at line 5 is out of range"},
        {{OP_LINE, 6, OP_PUSH, 6, OP_PUSH, 3, OP_ARRAY, OP_HALT}, "Array index out of range at line 6"},
        {{OP_LINE, 7, OP_PUSH, 6, OP_PUSH, -1, OP_ARRAY, OP_HALT}, "Negative array index at line 7"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(error(c.code), c.message);
}

TEST_F(ProgramTest, AssignmentsAnswerTheVariableIndex)
{
    // OP_ASSIGN and OP_INCREMENT answer the index of the variable written, so OP_LOADVAR can read
    // the new value: b = 2, then 2 + -3 = -1. OP_ARRAY answers a cell's index, so cell 2 of 6 is
    // 9.
    EXPECT_EQ(run({OP_PUSH, 4, OP_PUSH, 2, OP_ASSIGN, OP_HALT}), 4);
    EXPECT_EQ(state->getIntegers()[1], 2);
    EXPECT_EQ(run({OP_PUSH, 4, OP_PUSH, -3, OP_INCREMENT, OP_LOADVAR, OP_HALT}), -1);
    EXPECT_EQ(run({OP_PUSH, 6, OP_PUSH, 2, OP_ARRAY, OP_HALT}), 9);
    EXPECT_EQ(run({OP_PUSH, 6, OP_PUSH, 1, OP_ARRAY, OP_PUSH, 4, OP_ASSIGN, OP_LOADVAR, OP_HALT}), 4);
    // Clock reset through assignment.
    state->delay();
    // After the delay y is unbounded. Assigning 7 resets it, and row 2, column 0 of the zone then
    // holds 15, which is y - 0 <= 7. This is the encoding the random test below unpacks: the bound
    // is raw >> 1, strict when raw & 1 is 0.
    EXPECT_EQ(run({OP_PUSH, 2, OP_PUSH, 7, OP_ASSIGN, OP_HALT}), 2);
    EXPECT_EQ(state->zone->at(2, 0), 15);
    EXPECT_EQ(error({OP_PUSH, 2, OP_PUSH, -1, OP_ASSIGN, OP_HALT}),
              "Assignment to variable y at line 0 is out of range");
}

TEST_F(ProgramTest, FailedCompoundAssignmentKeepsTheElementsCopiedBefore)
{
    // Source w = {1, 4, 2} into n (0..3): n0 copied, n1 fails, n2 untouched.
    for (int k = 0; k < 3; ++k)
        table->at(11 + k)->setValue(nullptr, 0);
    table->at(7)->setValue(nullptr, 1);
    table->at(8)->setValue(nullptr, 4);
    table->at(9)->setValue(nullptr, 2);
    // The target 10 is pushed before the source 6. Cell 8 holds 4, past narrow's range of 0..3, so
    // the copy stops there after cell 11 has taken 1.
    EXPECT_NE(error({OP_PUSH, 10, OP_PUSH, 6, OP_ASSIGNN, OP_HALT}), "no error");
    EXPECT_EQ(table->at(11)->getValue(nullptr), 1);
    EXPECT_EQ(table->at(12)->getValue(nullptr), 0);
    EXPECT_EQ(table->at(13)->getValue(nullptr), 0);
    // With 3 in cell 8 every cell fits, so the copy completes and answers the target index.
    table->at(8)->setValue(nullptr, 3);
    EXPECT_EQ(run({OP_PUSH, 10, OP_PUSH, 6, OP_ASSIGNN, OP_HALT}), 10);
    EXPECT_EQ(table->at(12)->getValue(nullptr), 3);
    EXPECT_EQ(table->at(13)->getValue(nullptr), 2);
}

TEST_F(ProgramTest, CompoundComparisonComparesEveryCell)
{
    // w = {1, 2, 3} against n, cell by cell; a scalar against a scalar.
    for (int k = 0; k < 3; ++k) {
        table->at(7 + k)->setValue(nullptr, k + 1);
        table->at(11 + k)->setValue(nullptr, k + 1);
    }
    // On compound variables OP_EQN compares every cell, and a variable equals itself. On single
    // cells it compares their values: 7 and 11 both hold 1, while 9 holds 3 and 13 now holds 0.
    EXPECT_EQ(run({OP_PUSH, 6, OP_PUSH, 10, OP_EQN, OP_HALT}), 1);
    EXPECT_EQ(run({OP_PUSH, 6, OP_PUSH, 6, OP_EQN, OP_HALT}), 1);
    table->at(13)->setValue(nullptr, 0);
    EXPECT_EQ(run({OP_PUSH, 6, OP_PUSH, 10, OP_EQN, OP_HALT}), 0);
    EXPECT_EQ(run({OP_PUSH, 7, OP_PUSH, 11, OP_EQN, OP_HALT}), 1);
    EXPECT_EQ(run({OP_PUSH, 9, OP_PUSH, 13, OP_EQN, OP_HALT}), 0);
    // Nothing is written.
    EXPECT_EQ(table->at(9)->getValue(nullptr), 3);
    EXPECT_EQ(table->at(13)->getValue(nullptr), 0);
}

TEST_F(ProgramTest, CallsRestoreTheCallersLine)
{
    // f: line 9; push 41; push 1; plus; return
    const int32_t f = entryOf({OP_LINE, 9, OP_PUSH, 41, OP_PUSH, 1, OP_PLUS, OP_RETURN});
    // OP_LOADVAR on 14 pushes f's entry, which OP_CALL then runs.
    function->value = f;
    EXPECT_EQ(run({OP_LINE, 5, OP_PUSH, 14, OP_LOADVAR, OP_CALL, OP_HALT}), 42);
    EXPECT_EQ(error({OP_LINE, 5, OP_PUSH, 14, OP_LOADVAR, OP_CALL, OP_POP, OP_PUSH, 1, OP_PUSH, 0, OP_DIV, OP_HALT}),
              "Division by zero at line 5");
    // Arguments below the call stay where they were.
    EXPECT_EQ(run({OP_PUSH, 100, OP_PUSH, 14, OP_LOADVAR, OP_CALL, OP_PLUS, OP_HALT}), 142);
}

TEST_F(ProgramTest, DeepCodeRaisesTheEvaluationError)
{
    // A function that calls itself for ever.
    const int32_t f = program->reserve(0);
    // f is the entry of this code, because reserve(0) answered the end that entryOf emits at.
    entryOf({OP_PUSH, 14, OP_LOADVAR, OP_CALL, OP_RETURN});
    function->value = f;
    EXPECT_EQ(error({OP_LINE, 3, OP_PUSH, 14, OP_LOADVAR, OP_CALL, OP_HALT}),
              "Expression too deep for the operand stack at line 3");

    // A sum nested 2000 deep: 2000 operands before the first addition.
    std::vector<int32_t> sum;
    for (int k = 0; k < 2000; ++k)
        sum.insert(sum.end(), {OP_PUSH, 1});
    for (int k = 1; k < 2000; ++k)
        sum.push_back(OP_PLUS);
    sum.push_back(OP_HALT);
    EXPECT_EQ(error(sum), "Expression too deep for the operand stack at line 0");
    // One push and 1023 data words make 1024 words, one too many. 1023 data words alone fit, and
    // the top word they leave is 0.
    EXPECT_EQ(error({OP_PUSH, 1, OP_DATA, 1023, OP_HALT}), "Expression too deep for the operand stack at line 0");
    EXPECT_EQ(run({OP_DATA, 1023, OP_HALT}), 0);

    // 1023 words fit.
    std::vector<int32_t> full;
    for (int k = 0; k < 1023; ++k)
        full.insert(full.end(), {OP_PUSH, k});
    full.push_back(OP_HALT);
    // The last push, 1022, is on top.
    EXPECT_EQ(run(full), 1022);
}

TEST_F(ProgramTest, CallNearTheTopOfTheStackRaisesTheOverflowError)
{
    // f returns 7.  The call takes the function word at k and needs k+3 for
    // its linkage: below that every call runs, above it raises; nothing is
    // written past the last word (the sanitizer run checks).
    const int32_t f = entryOf({OP_PUSH, 7, OP_RETURN});
    function->value = f;
    for (int32_t filled = 1010; filled <= 1022; ++filled) {
        SCOPED_TRACE(filled);
        std::vector<int32_t> code{OP_LINE, 4, OP_DATA, filled, OP_PUSH, 14, OP_LOADVAR, OP_CALL, OP_HALT};
        const int32_t k = filled + 1;
        // The body pushes one word on top of the linkage.
        if (k + 4 <= Program::stackWords - 1)
            EXPECT_EQ(run(code), 7);
        else
            EXPECT_EQ(error(code), "Expression too deep for the operand stack at line 4");
    }
}

TEST_F(ProgramTest, RunsStopAtTheInstructionBudget)
{
    // push 3, push 4, plus, halt: four instructions.
    const int32_t straight = entryOf({OP_PUSH, 3, OP_PUSH, 4, OP_PLUS, OP_HALT});
    // The budget counts instructions, not words. push 3, push 4, plus and halt are four, so a
    // budget of 4 completes and a budget of 3 raises before the halt.
    EXPECT_EQ(runProgram(*program, state, straight, 4), 7);
    try {
        runProgram(*program, state, straight, 3);
        ADD_FAILURE() << "no error";
    } catch (const CannotEvaluateExpression& e) {
        EXPECT_STREQ(e.what(), "Evaluation does not terminate within 3 instructions at line 0");
    }

    // line 6; loop: jmp loop, with the default budget.
    const int32_t loop = program->reserve(0);
    entryOf({OP_LINE, 6, OP_JMP, loop + 2});
    try {
        runProgram(*program, state, loop);
        ADD_FAILURE() << "no error";
    } catch (const CannotEvaluateExpression& e) {
        EXPECT_STREQ(e.what(), "Evaluation does not terminate within 100000000 instructions at line 6");
    }
    // A run that raised leaves nothing behind: the next one has its full budget.
    EXPECT_EQ(runProgram(*program, state, straight, 4), 7);
}

TEST_F(ProgramTest, CompoundAssignmentDeeperThanTheFixedCursorsIsComplete)
{
    // Two chains of 100 nested single-field records with a leaf of range
    // 0..9 at the bottom: the walk goes past the fixed cursors and back.
    KLOB::SymbolHandle none;
    // Each chain is a top variable holding 100 nested constants, with a leaf of range 0..9 at the
    // bottom. A field named after is the top's second child, which is why getChild(1) reads it
    // below.
    auto chain = [&](int32_t leaf) {
        Variable* top = table->addConstant(nullptr, none, 0);
        Variable* inner = top;
        for (int k = 0; k < 100; ++k)
            inner = table->addConstant(inner, none, 0);
        Variable* cell = table->addStatic(inner, none, "leaf", 0, 9);
        cell->setValue(nullptr, leaf);
        // A second field after the nested one at the top level.
        Variable* after = table->addStatic(top, none, "after", 0, 9);
        after->setValue(nullptr, leaf + 1);
        return std::pair<Variable*, Variable*>{top, cell};
    };
    auto [target, targetLeaf] = chain(1);
    auto [source, sourceLeaf] = chain(5);
    // The deep leaf (5) and the top-level after (6) are both copied, and OP_ASSIGNN answers the
    // target index.
    EXPECT_EQ(run({OP_PUSH, target->index, OP_PUSH, source->index, OP_ASSIGNN, OP_HALT}), target->index);
    EXPECT_EQ(targetLeaf->getValue(nullptr), 5);
    EXPECT_EQ(target->getChild(1)->getValue(nullptr), 6);
    // Out of range at the deep leaf: the message names the target.
    static_cast<StaticVariable*>(sourceLeaf)->value = 12;
    // The source leaf's field was written directly, so the source holds 12 while the target leaf
    // accepts only 0..9.
    EXPECT_EQ(error({OP_PUSH, target->index, OP_PUSH, source->index, OP_ASSIGNN, OP_HALT}),
              "Assignment to variable " + target->getName() + " at line 0 is out of range");
}

TEST_F(ProgramTest, MalformedCodeIsABug)
{
    struct Case
    {
        std::vector<int32_t> code;
        const char* message;
    };
    // OP_PICK + 1 and -1 are not instructions. OP_PICK pops its operand before copying, so push 0
    // followed by pick leaves nothing to copy. Code that runs past its last word without a halt
    // reports a jump outside the program. A return with no call is a Bug, and so is a variable
    // index the table lacks.
    const Case cases[] = {
        {{OP_PICK + 1}, "Unsupported operation"},
        {{OP_PUSH, 0, OP_PICK, OP_HALT}, "Operand stack underflow"},
        {{OP_PUSH, 7, OP_PUSH, -1, OP_PICK, OP_HALT}, "Operand stack underflow"},
        {{-1}, "Unsupported operation"},
        {{OP_JMP, 100000}, "Jump outside the program"},
        {{OP_JMP, -1}, "Jump outside the program"},
        {{OP_PLUS, OP_HALT}, "Operand stack underflow"},
        {{OP_PUSH, 1, OP_RETURN}, "Return outside a function"},
        {{OP_PUSH, 99, OP_LOADVAR, OP_HALT}, "Unknown variable 99"},
        {{OP_PUSH, 1}, "Jump outside the program"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(bug(c.code), c.message);
}

TEST_F(ProgramTest, ClockConstraintTest)
{
    // x in [2, 5].
    state->delay();
    // After the delay, x - 0 <= 5 and 0 - x <= -2 leave x in [2, 5].
    ASSERT_TRUE(region::constrain(state->zone, 1, 0, 5, false));
    ASSERT_TRUE(region::constrain(state->zone, 0, 1, -2, false));
    // OP_CEXPR takes clock indices i and j, a bound b and flags. It answers 1 when some point of
    // the zone has x_i - x_j below b, strictly under the strict flag. The next test checks that
    // this matches constraining a copy. Here x < 2 misses [2, 5], x <= 2 meets it at 2, and 0 - x
    // <= -5 meets it at 5.
    auto cexpr = [&](int32_t vi, int32_t vj, int32_t b, int32_t strict, PublicState* on = nullptr) {
        return run({OP_PUSH, vi, OP_PUSH, vj, OP_PUSH, b, OP_PUSH, strict, OP_CEXPR, OP_HALT}, on);
    };
    EXPECT_EQ(cexpr(1, 0, 2, 1), 0);
    EXPECT_EQ(cexpr(1, 0, 2, 0), 1);
    EXPECT_EQ(cexpr(0, 1, -5, 0), 1);
    EXPECT_EQ(cexpr(0, 1, -5, 1), 0);
    // A bound the zones cannot hold is neither "no bound" nor unsatisfiable.
    EXPECT_EQ(cexpr(1, 0, 0x3ffffffe, 1), 1);
    // 0x3ffffffe is accepted: x < 0x3ffffffe holds in the zone and x > 0x3ffffffe does not.
    // 0x3fffffff and beyond, in either sign, raise BoundOutOfRange.
    EXPECT_EQ(cexpr(0, 1, -0x3ffffffe, 1), 0);
    for (int32_t b : {0x3fffffff, 0x40000000, -0x3fffffff, INT32_MIN, INT32_MAX})
        EXPECT_THROW(cexpr(1, 0, b, 1), BoundOutOfRange) << b;
    // A negated bound is tested as -b and named as the model wrote it.
    EXPECT_EQ(cexpr(1, 0, -3, 0), 0);
    // With CEXPR_NEGATE the bound -3 is tested as x <= 3, which the zone meets. -2 negated is x <=
    // 2, met at 2, but strictly x < 2 is not met. Adding CEXPR_WRITTEN_NEGATED leaves the answer
    // unchanged.
    EXPECT_EQ(cexpr(1, 0, -3, CEXPR_NEGATE), 1);
    EXPECT_EQ(cexpr(1, 0, -2, CEXPR_NEGATE), 1);
    EXPECT_EQ(cexpr(1, 0, -2, CEXPR_NEGATE | CEXPR_STRICT), 0);
    EXPECT_EQ(cexpr(1, 0, -2, CEXPR_NEGATE | CEXPR_STRICT | CEXPR_WRITTEN_NEGATED), 0);
    // The message shows b, negated when CEXPR_WRITTEN_NEGATED is set, whatever CEXPR_NEGATE says.
    // 0x3fffffff shows as 1073741823, or -1073741823 when written negated. -0x40000000 written
    // negated shows as 1073741824. INT32_MIN stays -2147483648 under either flag.
    const struct
    {
        int32_t b;
        int32_t flags;
        const char* message;
    } outOfRange[] = {
        {0x3fffffff, 0, "Clock bound out of range: 1073741823"},
        {0x3fffffff, CEXPR_NEGATE, "Clock bound out of range: 1073741823"},
        {0x3fffffff, CEXPR_WRITTEN_NEGATED, "Clock bound out of range: -1073741823"},
        {-0x40000000, CEXPR_NEGATE | CEXPR_WRITTEN_NEGATED | CEXPR_STRICT, "Clock bound out of range: 1073741824"},
        {INT32_MIN, CEXPR_NEGATE, "Clock bound out of range: -2147483648"},
        {INT32_MIN, CEXPR_WRITTEN_NEGATED, "Clock bound out of range: -2147483648"},
    };
    for (const auto& c : outOfRange) {
        try {
            cexpr(1, 0, c.b, c.flags);
            ADD_FAILURE() << c.b << " " << c.flags;
        } catch (const BoundOutOfRange& e) {
            EXPECT_STREQ(e.what(), c.message) << c.b << " " << c.flags;
        }
    }
    // On a RegionRecorder the test answers 1 even for x < -10, which the zone does not meet.
    RegionRecorder recorder(state);
    EXPECT_EQ(cexpr(1, 0, -10, 1, &recorder), 1);
    // Variable 3 is the integer a, not a clock.
    EXPECT_EQ(error({OP_PUSH, 3, OP_PUSH, 0, OP_PUSH, 1, OP_PUSH, 0, OP_CEXPR, OP_HALT}),
              "Clock constraint on a variable that is no clock at line 0");
}

TEST_F(ProgramTest, ClockConstraintTestMatchesConstrainingACopy)
{
    // Every zone over x and y with bounds in -3..3 (or none) on each entry,
    // closed and not empty, against every constraint with bounds in -4..4.
    std::mt19937 random(3);
    // A draw in -8..8 encodes the bound raw >> 1, in -4..4, strict when raw is even. Rounds whose
    // constraints empty the zone are skipped.
    std::uniform_int_distribution<int> bound(-8, 8);
    int tested = 0;
    for (int round = 0; round < 300; ++round) {
        // Dimension 3: the reference clock plus x and y.
        zone_init(state->zone->raw(), 3);
        bool ok = true;
        for (int i = 0; i < 3 && ok; ++i)
            for (int j = 0; j < 3 && ok; ++j)
                if (i != j && (random() % 2) == 0) {
                    const int raw = bound(random);
                    ok = region::constrain(state->zone, i, j, raw >> 1, (raw & 1) == 0);
                }
        if (!ok)
            continue;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                for (int b = -4; b <= 4; ++b)
                    for (int strict = 0; strict <= 1; ++strict) {
                        if (i == j)
                            continue;
                        // Constraining a copy tells whether the zone meets the constraint while
                        // the same zone serves every other constraint of the round.
                        Zone* copy = region::clone(state->zone);
                        const bool expected = region::constrain(copy, i, j, b, strict == 1);
                        region::free(copy);
                        // Clock indices equal the variable indices, 1 for x and 2 for y, so i and
                        // j are pushed unchanged.
                        const int32_t vi = i == 0 ? 0 : i;
                        const int32_t vj = j == 0 ? 0 : j;
                        ASSERT_EQ(run({OP_PUSH, vi, OP_PUSH, vj, OP_PUSH, b, OP_PUSH, strict, OP_CEXPR, OP_HALT}),
                                  expected ? 1 : 0)
                            << i << " " << j << " " << b << " " << strict;
                        ++tested;
                    }
        // A round that is not skipped runs 6 pairs times 9 bounds times 2 strictness values, 108
        // programs. Clearing the code stops the program from growing with them.
        program->code.clear();
    }
    // At 108 tests per round, at least ten rounds must give zones that are not empty.
    EXPECT_GT(tested, 1000);
}

// Code that raises nothing is told apart from code that may: every
// instruction that can raise, a jump backwards or off the run's own
// instructions, code without an end and code long enough to fill the stack
// all count as raising.
TEST_F(ProgramTest, CodeThatMayRaise)
{
    // Offsets are from the entry of each case.
    struct Case
    {
        const char* name;
        std::vector<int32_t> code;
        std::vector<size_t> jumps;  // positions of jump operands, relative
        bool raises;
    };
    // Index operands are checked against the variable pushed before them: 6 has three cells and
    // the grid 15 has rows of two. So a[1][1] passes and a[1][2] raises. An index that is
    // computed, loaded, or reached through a jump target counts as raising. The jump cases target
    // 0 (behind the entry), 6 (past the halt at 4) and 5 (the operand of push 0); short circuit
    // jumps forward to the instructions at 8 and 10.
    const std::vector<Case> cases = {
        {"arithmetic",
         {OP_LINE, 2, OP_PUSH, 3, OP_LOADVAR, OP_PUSH, 4, OP_PLUS, OP_PUSH, 2, OP_LT, OP_HALT},
         {},
         false},
        {"logic", {OP_PUSH, 1, OP_COPY, OP_NOT, OP_SWAP, OP_POP, OP_PUSH, 0, OP_PICK, OP_HALT}, {}, false},
        {"short circuit", {OP_PUSH, 1, OP_JMPZ, 8, OP_PUSH, 1, OP_JMP, 10, OP_PUSH, 0, OP_HALT}, {3, 7}, false},
        {"division", {OP_PUSH, 1, OP_PUSH, 0, OP_DIV, OP_HALT}, {}, true},
        {"remainder", {OP_PUSH, 1, OP_PUSH, 0, OP_MOD, OP_HALT}, {}, true},
        {"shift", {OP_PUSH, 1, OP_PUSH, -1, OP_BLSH, OP_HALT}, {}, true},
        {"index", {OP_PUSH, 6, OP_PUSH, 4, OP_ARRAY, OP_LOADVAR, OP_HALT}, {}, true},
        // An element the variable has, by an index known before any jump.
        {"element", {OP_PUSH, 6, OP_PUSH, 2, OP_ARRAY, OP_LOADVAR, OP_PUSH, 1, OP_PLUS, OP_HALT}, {}, false},
        {"swapped element", {OP_PUSH, 2, OP_PUSH, 6, OP_SWAP, OP_ARRAY, OP_HALT}, {}, false},
        // An element of an element, as a[1][1] compiled without folding.
        {"element of an element",
         {OP_PUSH, 15, OP_PUSH, 1, OP_ARRAY, OP_PUSH, 1, OP_ARRAY, OP_LOADVAR, OP_HALT},
         {},
         false},
        {"element of an element out of range",
         {OP_PUSH, 15, OP_PUSH, 1, OP_ARRAY, OP_PUSH, 2, OP_ARRAY, OP_HALT},
         {},
         true},
        {"computed index", {OP_PUSH, 6, OP_PUSH, 1, OP_PUSH, 1, OP_PLUS, OP_ARRAY, OP_HALT}, {}, true},
        {"negative index", {OP_PUSH, 6, OP_PUSH, -1, OP_ARRAY, OP_HALT}, {}, true},
        {"element of a loaded address", {OP_PUSH, 6, OP_LOADVAR, OP_PUSH, 0, OP_ARRAY, OP_HALT}, {}, true},
        {"element after a jump", {OP_PUSH, 1, OP_JMPZ, 4, OP_PUSH, 6, OP_PUSH, 2, OP_ARRAY, OP_HALT}, {3}, true},
        {"assignment", {OP_PUSH, 3, OP_PUSH, 9, OP_ASSIGN, OP_HALT}, {}, true},
        {"call", {OP_PUSH, 14, OP_LOADVAR, OP_CALL, OP_HALT}, {}, true},
        {"clock test", {OP_PUSH, 1, OP_PUSH, 0, OP_PUSH, 3, OP_PUSH, 0, OP_CEXPR, OP_HALT}, {}, true},
        {"words", {OP_DATA, 2, OP_HALT}, {}, true},
        {"backward jump", {OP_PUSH, 1, OP_JMPZ, 0, OP_HALT}, {3}, true},
        {"jump past the end", {OP_PUSH, 1, OP_JMPZ, 6, OP_HALT, OP_NOP, OP_HALT}, {3}, true},
        {"jump into an operand", {OP_PUSH, 1, OP_JMPZ, 5, OP_PUSH, 0, OP_HALT}, {3}, true},
        {"no end", {OP_PUSH, 1}, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Jump operands are shifted by the entry so that they stay on the same instructions
        // wherever the code lands.
        const int32_t entry = program->size();
        std::vector<int32_t> code = c.code;
        for (size_t k : c.jumps)
            code[k] += entry;
        entryOf(code);
        EXPECT_EQ(codeMayRaise(*program, entry), c.raises);
        program->code.clear();
        // The same code behind other code.
        program->emit(OP_NOP);
        // Behind one NOP the code starts at 1, and its jump operands move by one with it.
        entryOf(code);
        for (size_t k : c.jumps)
            program->at(1 + static_cast<int32_t>(k)) += 1;
        EXPECT_EQ(codeMayRaise(*program, 1), c.raises);
        // Where the compiler found their operands in range, divisions,
        // remainders, shifts and indexes raise nothing; the rest as before.
        const std::set<std::string> operands = {"division",
                                                "remainder",
                                                "shift",
                                                "index",
                                                "element of an element out of range",
                                                "computed index",
                                                "negative index",
                                                "element of a loaded address",
                                                "element after a jump"};
        // The third argument accepts the operand checks the compiler made, and only the cases
        // named above then stop raising.
        EXPECT_EQ(codeMayRaise(*program, 1, true), c.raises && operands.count(c.name) == 0);
        program->code.clear();
    }

    // Pushes enough to fill the operand stack.
    std::vector<int32_t> full;
    // 1100 pushes overflow the stack. The last 201 words, 100 pushes and the halt, do not.
    for (int k = 0; k < 1100; ++k)
        full.insert(full.end(), {OP_PUSH, k});
    full.push_back(OP_HALT);
    EXPECT_TRUE(codeMayRaise(*program, entryOf(full)));
    std::vector<int32_t> short_(full.end() - 201, full.end());
    EXPECT_FALSE(codeMayRaise(*program, entryOf(short_)));
}

TEST_F(ProgramTest, ListingAndExpressions)
{
    // Each listed line is the index of an instruction with its mnemonic and operands, so operands
    // take no line of their own.
    entryOf({OP_PUSH, -3, OP_CALL, OP_LINE, 7, OP_ASSIGNN, OP_HALT});
    std::ostringstream out;
    printProgram(out, *program);
    EXPECT_EQ(out.str(), "0: push -3\n2: call \n3: line 7\n5: assignN\n6: halt\n");
    // The appended word is no instruction printProgram can list, so the listing raises Bug.
    program->emit(40);
    EXPECT_THROW(printProgram(out, *program), Bug);

    // ProgramExpression evaluates by running the program from its entry: 3 * 4 = 12.
    ObjectHandle<Expression> e(new ProgramExpression(program, entryOf({OP_PUSH, 3, OP_PUSH, 4, OP_MULT, OP_HALT})));
    EXPECT_EQ(e->evaluate(state), 12);
    // reserve(2) appends two words and answers the index of the first one; the reserved words read
    // 0.
    const int32_t reserved = program->reserve(2);
    EXPECT_EQ(reserved, program->size() - 2);
    EXPECT_EQ(program->at(program->size() - 1), 0);
}

}  // namespace
