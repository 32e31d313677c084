/*
 * Interprets the bytecode of a Program on a fixed operand stack, decides without running it
 * whether code from an entry may raise, runs the fixed-form expressions without the interpreter,
 * and prints code. runProgram builds a Run over the program's words and variable table and calls
 * execute, which checks pc and the instruction budget on each fetch and then dispatches one
 * opcode. Compound assignment and comparison walk two variable trees in step through
 * forEachCellPair. The opcodes table gives printProgram and codeMayRaise each opcode's text and
 * whether an operand word follows, one entry per opcode in enum order.
 */
#include "model/program.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "model/errors.h"
#include "model/int32arithmetic.h"
#include "model/raising.h"
#include "model/region.h"
#include "model/state.h"
#include "zones/bounds.h"

Program::Program(const ObjectHandle<VariableTable>& variables) : variables(variables) {}

Program::~Program() = default;

// Answers the index of the appended word: on a program of 5 words it answers 5.
int32_t Program::emit(int32_t word)
{
    code.push_back(word);
    return size() - 1;
}

// With n zero or negative nothing is appended, but the current size is still answered.
int32_t Program::reserve(int32_t n)
{
    const int32_t first = size();
    if (n > 0)
        code.resize(code.size() + static_cast<size_t>(n), 0);
    return first;
}

namespace {

// How printProgram shows one opcode and whether codeMayRaise and printProgram must step over an
// operand word after it.
struct OpcodeInfo
{
    const char* text;
    bool operand;
};

// Indexed by the opcode's value, so the order must match the enum.
constexpr OpcodeInfo opcodes[] = {
    {"push ", true},    {"loadvar", false},   {"plus", false},   {"mult", false}, {"div", false},  {"mod", false},
    {"band", false},    {"bor", false},       {"bxor", false},   {"blsh", false}, {"brsh", false}, {"and", false},
    {"lt", false},      {"le", false},        {"eq", false},     {"min", false},  {"max", false},  {"assign", false},
    {"assignN", false}, {"increment", false}, {"uminus", false}, {"not", false},  {"copy", false}, {"pop", false},
    {"swap", false},    {"cexpr", false},     {"array", false},  {"jmp ", true},  {"jmpz ", true}, {"data ", true},
    {"halt", false},    {"call ", false},     {"return", false}, {"line ", true}, {"nop", false},  {"eqN", false},
    {"pick", false},
};
constexpr int32_t opcodeCount = static_cast<int32_t>(sizeof opcodes / sizeof opcodes[0]);
// Adding an opcode without a table entry fails to compile here.
static_assert(opcodeCount == OP_PICK + 1);

// One run of the interpreter: its registers and operand stack.
class Run
{
public:
    // Word 0 holds 0 and top starts at 0, so an OP_HALT on an empty stack answers 0 and word 0 is
    // never an operand.
    Run(const Program& program, PublicState* state, int32_t budget)
        : code(program.code.data()), codeSize(program.size()), table(*program.variables), state(state), budget(budget),
          remaining(budget)
    {
        stack[0] = 0;
    }

    int32_t execute(int32_t entry);

private:
    [[noreturn]] void overflow() const
    {
        throw CannotEvaluateExpression("Expression too deep for the operand stack at line %d", line);
    }
    // top counts the words above word 0: with top 1, need(2) raises Bug.
    void need(int32_t words) const
    {
        if (top < words)
            throw Bug("Operand stack underflow");
    }
    // top may reach stackWords - 1, the last index of stack; one more push overflows.
    void push(int32_t value)
    {
        if (top >= Program::stackWords - 1)
            overflow();
        stack[++top] = value;
    }
    int32_t pop()
    {
        need(1);
        return stack[top--];
    }
    // An operand instruction in the program's last word has no operand and is a Bug.
    int32_t operand() const
    {
        if (pc + 1 >= codeSize)
            throw Bug("Unsupported operation");
        return code[pc + 1];
    }
    // Checked at the next fetch.
    void jump(int32_t target) { pc = target; }
    // The index is checked before table.at, so a bad index is a Bug rather than an out-of-bounds
    // read.
    Variable* variable(int32_t index) const
    {
        if (index < 0 || index >= table.size())
            throw Bug("Unknown variable %d", index);
        return table.at(index);
    }
    int32_t clockOf(int32_t index, int32_t dim) const;
    bool assignCompound(Variable* target, Variable* source);
    bool equalCompound(Variable* left, Variable* right);

    const int32_t* code;
    int32_t codeSize;
    const VariableTable& table;
    PublicState* state;
    const int32_t budget;
    int32_t remaining;
    int32_t pc = 0;
    int32_t top = 0;
    int32_t frame = 0;
    int32_t line = 0;
    int32_t stack[Program::stackWords];
};

int32_t Run::clockOf(int32_t index, int32_t dim) const
{
    if (index < 0 || index >= table.size())
        throw Bug("Unknown variable %d", index);
    // Variable 0, the global frame, stands for the reference clock.
    const int32_t clock = index == 0 ? 0 : table.clockAt(index);
    // A negative result of clockAt (no clock) or one beyond the zone's dimension is a fault of the
    // model, reported with the current line.
    if (clock < 0 || clock >= dim)
        throw CannotEvaluateExpression("Clock constraint on a variable that is no clock at line %d", line);
    return clock;
}

// The sibling cursors of one compound assignment: a fixed array covers the
// nesting of every ordinary type, deeper types continue on the heap.
class CursorStack
{
public:
    // One position in each of the two trees: siblings at the same place under matching parents.
    struct Cursor
    {
        Variable* target;
        Variable* source;
    };

    bool empty() const { return depth == 0; }
    // Precondition: not empty; depth counts entries across both stores, so depth 33 is deeper[0].
    Cursor& back() { return depth <= fixedDepth ? fixed[depth - 1] : deeper[depth - fixedDepth - 1]; }
    void push(Variable* t, Variable* u)
    {
        if (depth < fixedDepth)
            fixed[depth] = {t, u};
        else {
            // The first overflow reserves 32 entries at once.
            if (deeper.capacity() == 0)
                deeper.reserve(fixedDepth);
            deeper.push_back({t, u});
        }
        ++depth;
    }
    // Precondition: not empty; entries in the fixed array are only uncounted.
    void pop()
    {
        if (depth > fixedDepth)
            deeper.pop_back();
        --depth;
    }

private:
    static constexpr size_t fixedDepth = 32;
    // Written before it is read: push fills each entry.
    Cursor fixed[fixedDepth];
    std::vector<Cursor> deeper;
    size_t depth = 0;
};

// Calls leaf on the matching cells of two compound variables of one shape,
// in order, until it answers false; answers whether every call answered true.
template <typename Leaf>
bool forEachCellPair(Variable* target, Variable* source, Leaf leaf)
{
    // A variable without children is its own single cell.
    if (target->firstChild == nullptr)
        return leaf(target, source);
    // Walked with an explicit stack of sibling cursors: nesting may be deep.
    CursorStack cursors;
    cursors.push(target->firstChild, source->firstChild);
    while (!cursors.empty()) {
        // Copied, because back() is overwritten below before the pair is used.
        auto [t, u] = cursors.back();
        // This level's siblings are exhausted; the parent level's cursor was already advanced, so
        // the walk resumes there.
        if (t == nullptr) {
            cursors.pop();
            continue;
        }
        if (u == nullptr)
            throw Bug("Compound values of different shapes");
        // Advanced before descending, so that after a child's subtree the walk goes on with its
        // next sibling; leaves come in order, e.g. a, b[0], b[1] for a record {a, b[2]}.
        cursors.back() = {t->nextSibling, u->nextSibling};
        if (t->firstChild != nullptr)
            cursors.push(t->firstChild, u->firstChild);
        else if (!leaf(t, u))
            return false;
    }
    return true;
}

// Cells set before a refusing cell keep their new values.
bool Run::assignCompound(Variable* target, Variable* source)
{
    return forEachCellPair(target, source,
                           [this](Variable* t, Variable* u) { return t->setValue(state, u->getValue(state)); });
}

// Stops at the first unequal cell.
bool Run::equalCompound(Variable* left, Variable* right)
{
    return forEachCellPair(left, right,
                           [this](Variable* l, Variable* r) { return l->getValue(state) == r->getValue(state); });
}

int32_t Run::execute(int32_t entry)
{
    jump(entry);
    for (;;) {
        // Every fetch is checked here, which covers the targets jump does not check.
        if (pc < 0 || pc >= codeSize)
            throw Bug("Jump outside the program");
        // Counted before each instruction: a budget of 3 runs exactly 3 instructions and the 4th
        // fetch raises.
        if (--remaining < 0)
            throw CannotEvaluateExpression("Evaluation does not terminate within %d instructions at line %d", budget,
                                           line);
        const int32_t op = code[pc];
        int32_t a;
        int32_t b;
        // Cases ending in break advance pc by one at the bottom; operand and jumping cases set pc
        // themselves and continue.
        switch (op) {
        case OP_PUSH:
            push(operand());
            pc += 2;
            continue;
        case OP_LOADVAR:
            need(1);
            // The variable index on top is replaced in place by its value.
            stack[top] = variable(stack[top])->getValue(state);
            break;
        case OP_PLUS:
            b = pop();
            need(1);
            // Added in 64 bits so that the sum cannot overflow before wrapped brings it back to 32
            // bits.
            stack[top] = wrapped(static_cast<int64_t>(stack[top]) + b);
            break;
        case OP_MULT:
            b = pop();
            need(1);
            // A product of two 32-bit values fits in 64 bits.
            stack[top] = wrapped(static_cast<int64_t>(stack[top]) * b);
            break;
        case OP_DIV:
            b = pop();
            need(1);
            a = stack[top];
            if (b == 0)
                throw CannotEvaluateExpression("Division by zero at line %d", line);
            // INT32_MIN / -1 would overflow in C++; the wrapped result INT32_MIN is answered
            // instead.
            stack[top] = (a == INT32_MIN && b == -1) ? INT32_MIN : a / b;
            break;
        case OP_MOD:
            b = pop();
            need(1);
            a = stack[top];
            if (b == 0)
                throw CannotEvaluateExpression("Division by zero at line %d", line);
            // Any x % -1 is 0, and taking it apart also keeps INT32_MIN % -1, which overflows in
            // C++, from running.
            stack[top] = b == -1 ? 0 : a % b;
            break;
        case OP_BAND:
            b = pop();
            need(1);
            stack[top] &= b;
            break;
        case OP_BOR:
            b = pop();
            need(1);
            stack[top] |= b;
            break;
        case OP_BXOR:
            b = pop();
            need(1);
            stack[top] ^= b;
            break;
        case OP_BLSH:
            b = pop();
            need(1);
            if (b < 0)
                throw CannotEvaluateExpression("Left shift count is negative at line %d", line);
            // Shifted as unsigned so that bits moving into the sign are defined; the count is
            // masked, so b = 33 shifts by 1.
            stack[top] = static_cast<int32_t>(static_cast<uint32_t>(stack[top]) << (b & 31));
            break;
        case OP_BRSH:
            b = pop();
            need(1);
            if (b < 0)
                throw CannotEvaluateExpression("Right shift count is negative at line %d", line);
            stack[top] >>= (b & 31);
            break;
        case OP_AND:
            b = pop();
            need(1);
            // Both operands were already evaluated; only the truth of each counts.
            stack[top] = (stack[top] != 0 && b != 0) ? 1 : 0;
            break;
        case OP_LT:
            b = pop();
            need(1);
            stack[top] = stack[top] < b ? 1 : 0;
            break;
        case OP_LE:
            b = pop();
            need(1);
            stack[top] = stack[top] <= b ? 1 : 0;
            break;
        case OP_EQ:
            b = pop();
            need(1);
            stack[top] = stack[top] == b ? 1 : 0;
            break;
        case OP_MIN:
            b = pop();
            need(1);
            stack[top] = stack[top] < b ? stack[top] : b;
            break;
        case OP_MAX:
            b = pop();
            need(1);
            stack[top] = stack[top] > b ? stack[top] : b;
            break;
        case OP_ASSIGN: {
            b = pop();
            need(1);
            // v stays on top as the instruction's result.
            Variable* v = variable(stack[top]);
            if (!v->setValue(state, b))
                throw CannotEvaluateExpression("Assignment to variable %s at line %d is out of range",
                                               v->getName().c_str(), line);
            break;
        }
        case OP_ASSIGNN: {
            b = pop();
            need(1);
            // b is the index of the source variable.
            Variable* v = variable(stack[top]);
            if (!assignCompound(v, variable(b)))
                throw CannotEvaluateExpression("Assignment to variable %s at line %d is out of range",
                                               v->getName().c_str(), line);
            break;
        }
        case OP_INCREMENT: {
            b = pop();
            need(1);
            Variable* v = variable(stack[top]);
            if (!v->increment(state, b))
                throw CannotEvaluateExpression("Increment on variable %s at line %d is out of range",
                                               v->getName().c_str(), line);
            break;
        }
        case OP_UMINUS:
            need(1);
            stack[top] = negatedWrapping(stack[top]);
            break;
        case OP_NOT:
            need(1);
            stack[top] = stack[top] == 0 ? 1 : 0;
            break;
        case OP_COPY:
            need(1);
            push(stack[top]);
            break;
        case OP_POP:
            need(1);
            --top;
            break;
        case OP_SWAP:
            need(2);
            a = stack[top];
            stack[top] = stack[top - 1];
            stack[top - 1] = a;
            break;
        case OP_CEXPR: {
            // Four words in, one out: after top -= 3 the answer lands in vi's slot.
            need(4);
            const int32_t flags = stack[top];
            const int32_t bound = stack[top - 1];
            const int32_t vj = stack[top - 2];
            const int32_t vi = stack[top - 3];
            top -= 3;
            // Checked as the model computed it, negated after: in range the
            // negation cannot overflow.
            const int32_t written = (flags & CEXPR_WRITTEN_NEGATED) != 0 ? negatedWrapping(bound) : bound;
            const int32_t value = (flags & CEXPR_NEGATE) != 0 ? negatedWrapping(bound) : bound;
            // written only names the bound in the error this may raise (BoundOutOfRange); value,
            // with the non-strict flag, gives the raw bound the zone is compared with.
            const int64_t raw = region::modelBound(value, (flags & CEXPR_STRICT) == 0, written);
            GlobalState* global = state != nullptr ? state->getGlobalState() : nullptr;
            // A null state or one without global state has no zone: the test holds and the clock
            // variables are not checked.
            if (global == nullptr) {
                stack[top] = 1;
                break;
            }
            const Zone* zone = global->zone;
            const int32_t ci = clockOf(vi, zone->dim);
            const int32_t cj = clockOf(vj, zone->dim);
            // The same test FixedGuard::holds makes, so both forms of a guard agree.
            stack[top] = (zone->at(ci, cj) <= raw || zone->at(cj, ci) > 1 - raw) ? 1 : 0;
            break;
        }
        case OP_ARRAY: {
            b = pop();
            need(1);
            if (b < 0)
                throw CannotEvaluateExpression("Negative array index at line %d", line);
            // The array's index on top is replaced by the element's variable index, ready for
            // OP_LOADVAR or OP_ASSIGN.
            Variable* element = variable(stack[top])->getChild(b);
            if (element == nullptr)
                throw CannotEvaluateExpression("Array index out of range at line %d", line);
            stack[top] = element->index;
            break;
        }
        case OP_JMP:
            jump(operand());
            continue;
        case OP_JMPZ:
            // The operand is read before the pop, so a missing operand word is a Bug before
            // anything is consumed.
            a = operand();
            if (pop() == 0)
                jump(a);
            else
                pc += 2;
            continue;
        case OP_DATA:
            a = operand();
            if (a < 0)
                throw Bug("Unsupported operation");
            // Written as a difference so that top + a cannot overflow before the comparison.
            if (a > Program::stackWords - 1 - top)
                overflow();
            // Zeroed so that nothing depends on earlier runs.
            for (int32_t k = 1; k <= a; ++k)
                stack[top + k] = 0;
            top += a;
            pc += 2;
            continue;
        case OP_HALT:
            // With an empty stack top is 0 and this answers the 0 in word 0.
            return stack[top];
        // Example: f on top at word 5 gives words 5 to 8 = caller's frame, pc + 1, line, 0, with
        // top and frame both 8; pc + 1 is the word after the call, which has no operand.
        case OP_CALL: {
            need(1);
            const int32_t k = top;
            const int32_t function = stack[k];
            // The four words must end within the last index, stackWords - 1.
            if (k + 3 > Program::stackWords - 1)
                overflow();
            stack[k] = frame;
            stack[k + 1] = pc + 1;
            stack[k + 2] = line;
            stack[k + 3] = 0;
            top = k + 3;
            frame = k + 3;
            jump(function);
            continue;
        }
        // With frame 8, k is 5, the word that held f: the result replaces it and top becomes 5. At
        // top level frame is 0, so k is -3 and the return is a Bug.
        case OP_RETURN: {
            need(1);
            const int32_t k = frame - 3;
            if (k < 1 || frame > top)
                throw Bug("Return outside a function");
            const int32_t result = stack[top];
            line = stack[k + 2];
            const int32_t back = stack[k + 1];
            frame = stack[k];
            stack[k] = result;
            top = k;
            jump(back);
            continue;
        }
        case OP_LINE:
            line = operand();
            pc += 2;
            continue;
        case OP_NOP:
            break;
        case OP_EQN:
            b = pop();
            need(1);
            stack[top] = equalCompound(variable(stack[top]), variable(b)) ? 1 : 0;
            break;
        case OP_PICK:
            // b < top keeps top - b at least 1, so word 0 is never copied: with top 4 after the
            // pop, b 3 copies stack[1].
            b = pop();
            if (b < 0 || b >= top)
                throw Bug("Operand stack underflow");
            push(stack[top - b]);
            break;
        default:
            throw Bug("Unsupported operation");
        }
        ++pc;
    }
}

}  // namespace

// Each call has a Run of its own, so no stack contents or line carry over from an earlier run.
int32_t runProgram(const Program& program, PublicState* state, int32_t entry, int32_t budget)
{
    Run run(program, state, budget);
    return run.execute(entry);
}

// Walks the code once, in order, without following jumps: jumps only go forward, so the
// fall-through walk meets every instruction a run could reach, and the targets are checked against
// the starts seen at OP_HALT.
bool codeMayRaise(const Program& program, int32_t entry, bool operandsInRange)
{
    const int32_t n = program.size();
    std::vector<int32_t> starts;
    std::vector<int32_t> targets;
    // Until the first jump, the words of the operand stack that are known
    // (pushed constants, elements found): an element of a variable by a
    // constant index it has raises nothing, as the same code folded would.
    std::vector<std::optional<int32_t>> known;
    // Known words are used only before the first jump, since at a join the stack may come from
    // another path.
    bool straight = true;
    // Shrinks to empty instead of below zero: words pushed outside what was tracked are just
    // unknown.
    auto pop = [&](size_t words) { known.resize(known.size() > words ? known.size() - words : 0); };
    // Running off the end of the code without an OP_HALT falls to the final true.
    for (int32_t pc = entry; pc >= 0 && pc < n;) {
        const int32_t op = program.at(pc);
        switch (op) {
        case OP_PUSH:
            if (pc + 1 < n)
                known.push_back(program.at(pc + 1));
            break;
        case OP_ARRAY: {
            const size_t size = known.size();
            const Variable* element = nullptr;
            // Only a known array with a known, non-negative index is looked up; getChild answers
            // null when the index is out of range.
            if (straight && size >= 2 && known[size - 1] && known[size - 2] && program.variables) {
                const int32_t index = *known[size - 1];
                const int32_t array = *known[size - 2];
                if (index >= 0 && array >= 0 && array < program.variables->size())
                    element = program.variables->at(array)->getChild(index);
            }
            // Raises as the table says, unless the element is known.
            if (element == nullptr && !operandsInRange && raisingByOpcode(op) != nullptr)
                return true;
            pop(2);
            known.push_back(element != nullptr ? std::optional<int32_t>(element->index) : std::nullopt);
            break;
        }
        case OP_COPY:
            // The copy is exactly as known as its original.
            known.push_back(known.empty() ? std::nullopt : known.back());
            break;
        case OP_SWAP:
            if (known.size() >= 2)
                std::swap(known[known.size() - 1], known[known.size() - 2]);
            break;
        case OP_HALT:
            // Each target an instruction of the run, or its end.
            starts.push_back(pc);
            // starts grows in ascending pc order, which binary_search needs; a target inside an
            // operand word or past the OP_HALT answers true.
            for (int32_t t : targets)
                if (!std::binary_search(starts.begin(), starts.end(), t))
                    return true;
            return false;
        case OP_JMP:
        case OP_JMPZ:
            // A backward or self jump could loop and a missing target word is malformed: both
            // count as raising.
            if (pc + 1 >= n || program.at(pc + 1) <= pc)
                return true;
            targets.push_back(program.at(pc + 1));
            straight = false;
            break;
        // One word in, one unknown word out.
        case OP_LOADVAR:
        case OP_UMINUS:
        case OP_NOT:
            pop(1);
            known.emplace_back();
            break;
        case OP_DIV:
        case OP_MOD:
        case OP_BLSH:
        case OP_BRSH:
        case OP_PLUS:
        case OP_MULT:
        case OP_BAND:
        case OP_BOR:
        case OP_BXOR:
        case OP_AND:
        case OP_LT:
        case OP_LE:
        case OP_EQ:
        case OP_MIN:
        case OP_MAX:
        case OP_EQN:
            // The raising ones (model/raising.h) raise only out of range.
            if (!operandsInRange && raisingByOpcode(op) != nullptr)
                return true;
            pop(2);
            known.emplace_back();
            break;
        case OP_POP:
            pop(1);
            break;
        // Takes k and pushes a copy: the count is unchanged, the copy unknown.
        case OP_PICK:
            pop(1);
            known.emplace_back();
            break;
        case OP_LINE:
        case OP_NOP:
            break;
        // Every opcode not listed above (assignments, clock tests, calls, OP_DATA, unknown values)
        // counts as raising.
        default:
            return true;
        }
        // Each instruction pushes at most one word.
        starts.push_back(pc);
        // Under stackWords - 1 instructions, at most one push each, the stack cannot fill.
        if (starts.size() >= static_cast<size_t>(Program::stackWords) - 1)
            return true;
        // op is a listed opcode here, so it indexes the table within range.
        pc += opcodes[op].operand ? 2 : 1;
    }
    return true;
}

// An empty list assigns nothing and answers 0.
int32_t FixedAssignments::evaluate(PublicState* state)
{
    int32_t last = 0;
    for (const auto& [cell, value] : assignments) {
        if (!cell->setValue(state, value))
            throw CannotEvaluateExpression("Assignment to variable %s at line %d is out of range",
                                           cell->getName().c_str(), line);
        last = cell->index;
    }
    return last;
}

// An Op value outside the enum falls out of the switch and is a Bug.
bool FixedComparison::holds(Op op, int32_t a, int32_t b)
{
    switch (op) {
    case Less:
        return a < b;
    case LessEqual:
        return a <= b;
    case Equal:
        return a == b;
    case NotEqual:
        return a != b;
    case GreaterEqual:
        return a >= b;
    case Greater:
        return a > b;
    }
    throw Bug("Unsupported operation");
}

int32_t FixedComparison::evaluate(PublicState* state)
{
    return holds(op, cell->getValue(state), value) ? 1 : 0;
}

bool FixedGuard::holds(const Term& term, PublicState* state) const
{
    if (term.cell != nullptr)
        return FixedComparison::holds(term.op, term.cell->getValue(state), term.value);
    // As the interpreter's clock test.
    GlobalState* global = state != nullptr ? state->getGlobalState() : nullptr;
    if (global == nullptr)
        return true;
    const Zone* zone = global->zone;
    // A clock index beyond the zone's dimension raises the interpreter's error, with the guard's
    // line.
    if (term.ci >= zone->dim || term.cj >= zone->dim)
        throw CannotEvaluateExpression("Clock constraint on a variable that is no clock at line %d", line);
    const int64_t raw = term.bound;
    return zone->at(term.ci, term.cj) <= raw || zone->at(term.cj, term.ci) > 1 - raw;
}

// A term with withPrevious joins the group before it and every term of a group is tested: for A, B
// (withPrevious), C, a failing A still tests B, then answers 0 without C. No terms answer 1.
int32_t FixedGuard::evaluate(PublicState* state)
{
    const size_t n = terms.size();
    for (size_t k = 0; k < n;) {
        bool all = holds(terms[k], state);
        // holds is called before && all, so a failing earlier term does not skip the later half.
        for (++k; k < n && terms[k].withPrevious; ++k)
            all = holds(terms[k], state) && all;
        if (!all)
            return 0;
    }
    return 1;
}

// An operand opcode prints its operand on its own line and steps over it: push 7 at 0 prints "0:
// push 7" and the next line is numbered 2.
void printProgram(std::ostream& out, const Program& program)
{
    const int32_t n = program.size();
    for (int32_t i = 0; i < n; ++i) {
        const int32_t op = program.at(i);
        if (op < 0 || op >= opcodeCount)
            throw Bug("Unsupported operation");
        out << i << ": " << opcodes[op].text;
        if (opcodes[op].operand) {
            if (i + 1 >= n)
                throw Bug("Unsupported operation");
            out << program.at(++i);
        }
        out << std::endl;
    }
}
