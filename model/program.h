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
// of an update that only stores fixed values into fixed cells.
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
// carry one operand word, every other instruction is a single word.
enum Opcode : int32_t {
    OP_PUSH = 0,
    OP_LOADVAR = 1,
    OP_PLUS = 2,
    OP_MULT = 3,
    OP_DIV = 4,
    OP_MOD = 5,
    OP_BAND = 6,
    OP_BOR = 7,
    OP_BXOR = 8,
    OP_BLSH = 9,
    OP_BRSH = 10,
    OP_AND = 11,
    OP_LT = 12,
    OP_LE = 13,
    OP_EQ = 14,
    OP_MIN = 15,
    OP_MAX = 16,
    OP_ASSIGN = 17,
    OP_ASSIGNN = 18,
    OP_INCREMENT = 19,
    OP_UMINUS = 20,
    OP_NOT = 21,
    OP_COPY = 22,
    OP_POP = 23,
    OP_SWAP = 24,
    OP_CEXPR = 25,
    OP_ARRAY = 26,
    OP_JMP = 27,
    OP_JMPZ = 28,
    OP_DATA = 29,
    OP_HALT = 30,
    OP_CALL = 31,
    OP_RETURN = 32,
    OP_LINE = 33,
    OP_NOP = 34,
    // v w -> 1 when every cell of v equals the matching cell of w, else 0.
    OP_EQN = 35,
    // k -> a copy of the word k below the top (k = 0 copies the top).
    OP_PICK = 36
};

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

#endif
