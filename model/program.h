// The bytecode of a compiled model and its interpreter.  Program is the
// shared code of a system over the indices of its VariableTable (a property
// formula gets a program of its own); OP_PUSH, OP_JMP, OP_JMPZ, OP_DATA and
// OP_LINE carry one operand word; OP_EQN compares compound variables cell by
// cell and OP_PICK copies a word from below the top.  runProgram runs from an entry to OP_HALT
// on a fixed operand stack and allocates nothing (only a compound type
// nested deeper than 32 levels continues on the heap).  A run-time error of
// model code, a full operand stack and a run past instructionBudget (10^8:
// "Evaluation does not terminate within %d instructions at line %d") raise
// CannotEvaluateExpression; malformed code (a bad opcode, a jump outside the
// code, a stack underflow) is a Bug.  FixedAssignments is the compiled form
// of an update that only stores fixed values into fixed cells,
// FixedComparison that of a comparison of one such cell with a fixed value,
// FixedGuard that of a conjunction of such comparisons and clock tests.
#ifndef MODEL_PROGRAM_H
#define MODEL_PROGRAM_H

#include <cstdint>
#include <iosfwd>
#include <utility>
#include <vector>

#include "foundation/object.h"
#include "model/expression.h"
#include "model/variable.h"

class PublicState;

// Opcodes of the bytecode; OP_PUSH, OP_JMP, OP_JMPZ, OP_DATA and OP_LINE
// carry one operand word N, every other instruction is a single word.  Each
// gives its stack effect, deeper words left, the top last; v and w are
// variable indices.  Every instruction may also raise Bug when it finds fewer
// words than it takes or an index outside the variable table, and
// CannotEvaluateExpression when a push would overflow the operand stack.
// The messages of model faults end in " at line %d", the last OP_LINE.
enum Opcode : int32_t {
    // - -> N
    OP_PUSH = 0,
    // v -> value of v
    OP_LOADVAR = 1,
    // a b -> a + b, wrapping
    OP_PLUS = 2,
    // a b -> a * b, wrapping
    OP_MULT = 3,
    // a b -> a / b toward zero (INT32_MIN / -1 is INT32_MIN); b = 0: "Division by zero"
    OP_DIV = 4,
    // a b -> a % b, the sign of a (x % -1 is 0); b = 0: "Division by zero"
    OP_MOD = 5,
    // a b -> a & b
    OP_BAND = 6,
    // a b -> a | b
    OP_BOR = 7,
    // a b -> a ^ b
    OP_BXOR = 8,
    // a b -> a << (b mod 32); b < 0: "Left shift count is negative"
    OP_BLSH = 9,
    // a b -> a >> (b mod 32), sign-filling; b < 0: "Right shift count is negative"
    OP_BRSH = 10,
    // a b -> 1 when both are non-zero, else 0 (no short circuit: jumps do that)
    OP_AND = 11,
    // a b -> a < b as 0/1
    OP_LT = 12,
    // a b -> a <= b as 0/1
    OP_LE = 13,
    // a b -> a == b as 0/1
    OP_EQ = 14,
    // a b -> the smaller
    OP_MIN = 15,
    // a b -> the larger
    OP_MAX = 16,
    // v x -> v, having set v to x; outside v's range: "Assignment to variable %s ... is out of range"
    OP_ASSIGN = 17,
    // v w -> v, every cell of w copied into v in order; a failing cell: as OP_ASSIGN, the cells before it stay copied
    OP_ASSIGNN = 18,
    // v d -> v, having added d to v; outside v's range: "Increment on variable %s ... is out of range"
    OP_INCREMENT = 19,
    // a -> -a, wrapping
    OP_UMINUS = 20,
    // a -> 1 when a is 0, else 0
    OP_NOT = 21,
    // a -> a a
    OP_COPY = 22,
    // a -> -
    OP_POP = 23,
    // a b -> b a
    OP_SWAP = 24,
    // vi vj b s -> 1 when the zone allows x_i - x_j < c (s & CEXPR_STRICT) or <= c, else 0, where c is b, or -b for
    // s & CEXPR_NEGATE; 1 on a state without a zone; a variable that is no clock: CannotEvaluateExpression; b out of
    // the zones' range: BoundOutOfRange naming b, or -b for s & CEXPR_WRITTEN_NEGATED (the bound as the model wrote it)
    OP_CEXPR = 25,
    // v k -> index of child k of v; k < 0: "Negative array index", no child k: "Array index out of range"
    OP_ARRAY = 26,
    // - -> -, continues at N
    OP_JMP = 27,
    // a -> -, continues at N when a is 0, else after the operand
    OP_JMPZ = 28,
    // - -> N zero words; never emitted by the compiler; N < 0: Bug
    OP_DATA = 29,
    // ends the run with the top word as its result (word 0 when the stack is empty)
    OP_HALT = 30,
    // f -> caller's frame, return index, caller's line, 0 (the new frame begins at the 0); continues at f
    OP_CALL = 31,
    // the call's words ... r -> r in place of f; restores the caller's frame and line, continues at the return
    // index; outside a function: Bug
    OP_RETURN = 32,
    // - -> -, the line of later messages is N
    OP_LINE = 33,
    // - -> -
    OP_NOP = 34,
    // v w -> 1 when every cell of v equals the matching cell of w, else 0
    OP_EQN = 35,
    // k -> a copy of the word k below the top (k = 0 copies the top); k outside the stack: Bug
    OP_PICK = 36
};

// The flags of OP_CEXPR's word s.
inline constexpr int32_t CEXPR_STRICT = 1;
inline constexpr int32_t CEXPR_NEGATE = 2;
inline constexpr int32_t CEXPR_WRITTEN_NEGATED = 4;

// The one shared bytecode of a compiled system and the variable table
// whose indices it uses.
class Program : public base::Object
{
public:
    // Words of the operand stack of one run; word 0 stays empty.
    static constexpr int stackWords = 1024;
    // Instructions one run may execute: model code that does not terminate
    // must not hold the server.
    static constexpr int32_t instructionBudget = 100000000;

    explicit Program(const ObjectHandle<VariableTable>& variables);
    ~Program() override;

    int32_t emit(int32_t word);
    // Appends n zero words; answers the index of the first.
    int32_t reserve(int32_t n);
    int32_t& at(int32_t index) { return code[static_cast<size_t>(index)]; }
    int32_t at(int32_t index) const { return code[static_cast<size_t>(index)]; }
    int32_t size() const { return static_cast<int32_t>(code.size()); }

    ObjectHandle<VariableTable> variables;
    std::vector<int32_t> code;
};

// Runs the program from entry until OP_HALT and answers the top word.  A
// run that would execute more than budget instructions raises
// CannotEvaluateExpression.
int32_t runProgram(const Program& program, PublicState* state, int32_t entry,
                   int32_t budget = Program::instructionBudget);
// Whether a run from entry may raise CannotEvaluateExpression.  False only
// for code that runs straight to its OP_HALT (jumps forward, onto its own
// instructions), with no instruction that raises, and too short to fill
// the operand stack.  Taking an element of a pushed variable by a pushed
// index it has raises nothing before the first jump (the code of a member
// or of a constant array element that was not folded).  With
// operandsInRange the compiler found that the ranges of their operands keep
// every raising operator (model/raising.h, the table operandsMayRaise reads
// too) from raising: those count as raising nothing.
bool codeMayRaise(const Program& program, int32_t entry, bool operandsInRange = false);
void printProgram(std::ostream& out, const Program& program);

// An expression whose code starts at entry in the shared program.
class ProgramExpression : public Expression
{
public:
    ProgramExpression(const ObjectHandle<Program>& program, int32_t entry) : program(program), entry(entry) {}
    // Expression visitors do not see into bytecode.
    void accept(ExpressionVisitor&) override {}
    int32_t evaluate(PublicState* state) override { return runProgram(*program, state, entry); }

    ObjectHandle<Program> program;
    int32_t entry;
};

// An update made only of assignments of fixed values to cells the compiled
// model fixes, run without the interpreter: the cells take their values in
// order, as the code would assign them; a value a cell refuses raises the
// error the code would, with the update's line.  Answers the index of the
// last cell, as the code leaves it.
class FixedAssignments : public Expression
{
public:
    FixedAssignments(std::vector<std::pair<Variable*, int32_t>> assignments, int32_t line)
        : assignments(std::move(assignments)), line(line)
    {}
    // Expression visitors do not see into compiled code.
    void accept(ExpressionVisitor&) override {}
    int32_t evaluate(PublicState* state) override;

    std::vector<std::pair<Variable*, int32_t>> assignments;
    int32_t line;
};

// A comparison of a cell the compiled model fixes with a fixed value (cell
// op value), run without the interpreter: the cell is read as the code
// reads it and the answer is the code's 1 or 0; nothing in it can raise an
// error.  Data guards such as id == 0 are of this form.
class FixedComparison : public Expression
{
public:
    enum Op : int32_t { Less, LessEqual, Equal, NotEqual, GreaterEqual, Greater };
    FixedComparison(Variable* cell, Op op, int32_t value) : cell(cell), op(op), value(value) {}
    // Expression visitors do not see into compiled code.
    void accept(ExpressionVisitor&) override {}
    int32_t evaluate(PublicState* state) override;
    static bool holds(Op op, int32_t a, int32_t b);

    Variable* cell;
    Op op;
    int32_t value;
};

// A data guard of conjuncts joined by &&, each a comparison of a fixed cell
// of the state with a fixed value or a clock comparison over fixed clocks
// and a fixed bound, run without the interpreter as the code runs it: the
// conjuncts left to right up to the first that fails (answer 0, else 1); a
// clock test answers whether the zone meets the constraint, 1 on a view
// without a zone, and the error of the code where its clock lies outside
// the zone (line is the guard's).  Guards such as x > K && id == pid.
class FixedGuard : public Expression
{
public:
    struct Term
    {
        // cell op value; with cell null, the clock test of x_ci - x_cj
        // against the raw bound.
        Variable* cell = nullptr;
        FixedComparison::Op op = FixedComparison::Equal;
        int32_t value = 0;
        int32_t ci = 0;
        int32_t cj = 0;
        int32_t bound = 0;
        // Run with the term before it and both required (the two halves of
        // a clock equality).
        bool withPrevious = false;
    };
    FixedGuard(std::vector<Term> terms, int32_t line) : terms(std::move(terms)), line(line) {}
    // Expression visitors do not see into compiled code.
    void accept(ExpressionVisitor&) override {}
    int32_t evaluate(PublicState* state) override;

    std::vector<Term> terms;
    int32_t line;

private:
    bool holds(const Term& term, PublicState* state) const;
};

#endif
