/*
 * Evaluates the random programs of randomfunctions.h on storage of its own: a flat vector of Node,
 * with one root per variable for the whole run and records and arrays as trees of leaves. Errors
 * carry the messages and line numbers the compiled system is expected to give. Interpreter::call
 * resets the line and step count, then enters invoke, which reads every argument before writing
 * any parameter. execute then walks statements and value walks expressions, both through address,
 * store and binary. Effects decides from the same program which calls write a global.
 */
#ifndef TESTS_MODEL_FUNCTIONINTERPRETER_H
#define TESTS_MODEL_FUNCTIONINTERPRETER_H

// An interpreter of the random functions of randomfunctions.h, written
// apart from the compiler, and the rule by which a call writes a global.

#include <climits>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "randomfunctions.h"

namespace randomfunctions {

// ---- storage of the interpreter: one node per cell or compound

struct Node
{
    // Leaves are named after their variable, with [k] or .a, .b, .c appended; globals() reports
    // these names and assignGlobal matches them.
    std::string name;
    // Inclusive range checked by store; by default the whole int32 range.
    int64_t lower = INT32_MIN;
    int64_t upper = INT32_MAX;
    // A boolean leaf turns any nonzero value into 1 before storing it.
    bool boolean = false;
    // Indices into nodes; empty for a leaf.
    std::vector<int> kids;
    // For a reference parameter's cell, the index of the node it is bound to.
    int32_t value = 0;
};

struct EvaluationError
{
    // The full text, compared with the compiled system's exception.
    std::string message;
};

// ---- the interpreter: every variable of a function is one cell of its
// own for the whole run, as in the compiled system; locals start afresh at
// each entry of their block

class Interpreter
{
public:
    // roots[v] is the node of program.vars[v]. A reference variable is one cell ranging from 0 to
    // INT32_MAX that holds a node index; every other variable is built by make.
    explicit Interpreter(const Program& program) : program(program)
    {
        for (size_t v = 0; v < program.vars.size(); ++v) {
            const Var& var = program.vars[v];
            if (var.reference) {
                Node cell;
                cell.name = var.name;
                cell.lower = 0;
                nodes.push_back(cell);
                roots.push_back(static_cast<int>(nodes.size()) - 1);
            } else
                roots.push_back(make(var.kind, var.name));
        }
        // The globals' initial values, as the printer wrote them.
        for (int g : program.globals) {
            const Var& v = program.vars[static_cast<size_t>(g)];
            Node& n = nodes[static_cast<size_t>(roots[static_cast<size_t>(g)])];
            if (v.kind == Kind::A) {
                // Array cells start as value, 2 and value - 1 passed through wrap.
                const int32_t init[] = {v.value, 2, wrap(int64_t(v.value) - 1)};
                for (int k = 0; k < 3; ++k)
                    nodes[static_cast<size_t>(n.kids[static_cast<size_t>(k)])].value = init[k];
            } else if (v.kind == Kind::R) {
                const bool first = v.name == "g0";
                // The record g0 starts as {5, 1, -3}; any other starts as {value, 0, 99}, in field
                // order a, b, c.
                const int32_t init[] = {first ? 5 : v.value, first ? 1 : 0, first ? -3 : 99};
                for (int k = 0; k < 3; ++k)
                    nodes[static_cast<size_t>(
                              nodes[static_cast<size_t>(roots[static_cast<size_t>(g)])].kids[static_cast<size_t>(k)])]
                        .value = init[k];
            } else
                n.value = v.value;
        }
    }

    // The value of a call from outside (line: the line of the caller).
    int32_t call(int callee, const std::vector<ExprPtr>& args, const std::vector<LValue>& refs, int atLine)
    {
        // line stays in messages until a statement sets its own; steps counts the work of the
        // whole outside call.
        line = atLine;
        steps = 0;
        return invoke(callee, args, refs);
    }

    // The values of the globals, cell by cell, with their names.
    std::vector<std::pair<std::string, int32_t>> globals() const
    {
        std::vector<std::pair<std::string, int32_t>> cells;
        for (int g : program.globals) {
            // Constants are skipped; leaves follow collect's order, root by root.
            if (program.vars[static_cast<size_t>(g)].constant)
                continue;
            collect(roots[static_cast<size_t>(g)], cells);
        }
        return cells;
    }

    // Sets every leaf named name, with no range check and no error when none matches.
    void assignGlobal(const std::string& name, int32_t value)
    {
        for (Node& n : nodes)
            if (n.name == name && n.kids.empty())
                n.value = value;
    }

private:
    // N is a leaf from -100 to 100, B a leaf from 0 to 1, W a leaf over the full range. R is a
    // record with fields a (W), b (B), c (N), and A an array of three W. Children are pushed
    // before their parent, so a compound's index is above its children's.
    int make(Kind kind, const std::string& name)
    {
        Node n;
        n.name = name;
        if (kind == Kind::N) {
            n.lower = -100;
            n.upper = 100;
        } else if (kind == Kind::B) {
            n.lower = 0;
            n.upper = 1;
            n.boolean = true;
        }
        if (kind == Kind::R) {
            std::vector<int> kids{make(Kind::W, name + ".a"), make(Kind::B, name + ".b"), make(Kind::N, name + ".c")};
            n.kids = kids;
        } else if (kind == Kind::A) {
            std::vector<int> kids;
            for (int k = 0; k < 3; ++k)
                kids.push_back(make(Kind::W, name + "[" + std::to_string(k) + "]"));
            n.kids = kids;
        }
        nodes.push_back(n);
        return static_cast<int>(nodes.size()) - 1;
    }

    // Depth-first, leaves only.
    void collect(int node, std::vector<std::pair<std::string, int32_t>>& cells) const
    {
        const Node& n = nodes[static_cast<size_t>(node)];
        if (n.kids.empty()) {
            cells.emplace_back(n.name, n.value);
            return;
        }
        for (int k : n.kids)
            collect(k, cells);
    }

    [[noreturn]] void fail(const std::string& text) const
    {
        throw EvaluationError{text + " at line " + std::to_string(line)};
    }

    // Gives "What on variable NAME at line L is out of range".
    [[noreturn]] void failOn(const char* what, const Node& n) const
    {
        throw EvaluationError{std::string(what) + " on variable " + n.name + " at line " + std::to_string(line) +
                              " is out of range"};
    }

    // Checked in 64 bits before narrowing: storing 101 in an N leaf throws "Assignment to variable
    // ... is out of range" and keeps the old value.
    void store(int node, int64_t value)
    {
        Node& n = nodes[static_cast<size_t>(node)];
        if (value < n.lower || value > n.upper)
            throw EvaluationError{"Assignment to variable " + n.name + " at line " + std::to_string(line) +
                                  " is out of range"};
        n.value = static_cast<int32_t>(value);
    }

    // Follows a reference cell to its bound node, then an index, then a field. An index of -1
    // gives "Negative array index" and 3 gives "Array index out of range".
    int address(const LValue& l)
    {
        int node = roots[static_cast<size_t>(l.var)];
        if (program.vars[static_cast<size_t>(l.var)].reference)
            node = nodes[static_cast<size_t>(node)].value;
        if (l.index) {
            int32_t k = value(l.index);
            if (k < 0)
                fail("Negative array index");
            if (k >= 3)
                fail("Array index out of range");
            node = nodes[static_cast<size_t>(node)].kids[static_cast<size_t>(k)];
        }
        if (l.field >= 0)
            node = nodes[static_cast<size_t>(node)].kids[static_cast<size_t>(l.field)];
        return node;
    }

    // Assumes both nodes have the same shape; leaves are compared pairwise.
    bool sameCells(int a, int b) const
    {
        const Node& x = nodes[static_cast<size_t>(a)];
        const Node& y = nodes[static_cast<size_t>(b)];
        if (x.kids.empty())
            return x.value == y.value;
        for (size_t k = 0; k < x.kids.size(); ++k)
            if (!sameCells(x.kids[k], y.kids[k]))
                return false;
        return true;
    }

    // Goes through store leaf by leaf, so a range error can stop the copy after some leaves were
    // written.
    void copyCells(int to, int from)
    {
        const Node& source = nodes[static_cast<size_t>(from)];
        if (source.kids.empty()) {
            store(to, source.value);
            return;
        }
        for (size_t k = 0; k < source.kids.size(); ++k)
            copyCells(nodes[static_cast<size_t>(to)].kids[k], nodes[static_cast<size_t>(from)].kids[k]);
    }

    // Depth-first order, the order in which storeLeaves consumes values through at.
    void leaves(int node, std::vector<int32_t>& out) const
    {
        const Node& n = nodes[static_cast<size_t>(node)];
        if (n.kids.empty()) {
            out.push_back(n.value);
            return;
        }
        for (int k : n.kids)
            leaves(k, out);
    }

    void storeLeaves(int node, const std::vector<int32_t>& values, size_t& at)
    {
        const Node& n = nodes[static_cast<size_t>(node)];
        if (n.kids.empty()) {
            store(node, values[at++]);
            return;
        }
        const std::vector<int> kids = n.kids;
        for (int k : kids)
            storeLeaves(k, values, at);
    }

    // Serves binary expressions and compound assignments alike, hence the "=" forms. Sums and
    // products are computed in 64 bits and passed through wrap.
    int32_t binary(const std::string& op, int32_t a, int32_t b)
    {
        if (op == "+")
            return wrap(int64_t(a) + b);
        if (op == "-")
            return wrap(int64_t(a) - b);
        if (op == "*")
            return wrap(int64_t(a) * b);
        if (op == "/" || op == "/=") {
            if (b == 0)
                fail("Division by zero");
            // INT32_MIN / -1 overflows int32, so it yields INT32_MIN; other quotients truncate
            // toward zero.
            return (a == INT32_MIN && b == -1) ? INT32_MIN : a / b;
        }
        if (op == "%" || op == "%=") {
            if (b == 0)
                fail("Division by zero");
            // x % -1 is 0 for every x, and this keeps INT32_MIN % -1 from being computed.
            return b == -1 ? 0 : a % b;
        }
        if (op == "&" || op == "&=")
            return a & b;
        if (op == "|" || op == "|=")
            return a | b;
        if (op == "^" || op == "^=")
            return a ^ b;
        if (op == "<<" || op == "<<=") {
            if (b < 0)
                fail("Left shift count is negative");
            // The count is masked to 0..31 and the shift done unsigned, so 1 << 33 gives 2.
            return static_cast<int32_t>(static_cast<uint32_t>(a) << (b & 31));
        }
        if (op == ">>" || op == ">>=") {
            if (b < 0)
                fail("Right shift count is negative");
            return a >> (b & 31);
        }
        if (op == "*=")
            return wrap(int64_t(a) * b);
        // <? is the minimum, >? the maximum.
        if (op == "<?")
            return a < b ? a : b;
        if (op == ">?")
            return a > b ? a : b;
        // Comparisons give 0 or 1.
        if (op == "<")
            return a < b;
        if (op == "<=")
            return a <= b;
        if (op == "==")
            return a == b;
        if (op == "!=")
            return a != b;
        if (op == ">=")
            return a >= b;
        if (op == ">")
            return a > b;
        throw EvaluationError{"no operator " + op};
    }

    int32_t value(const ExprPtr& e)
    {
        // One million steps per outside call bound loops and recursion.
        if (++steps > 1000000)
            throw EvaluationError{"too long"};
        switch (e->op) {
        case Expr::Literal:
            return e->value;
        case Expr::Read: {
            // A read that carries text gives the variable's value from the program, not its cell.
            if (!e->text.empty())
                return program.vars[static_cast<size_t>(e->target.var)].value;
            return nodes[static_cast<size_t>(address(e->target))].value;
        }
        case Expr::Unary: {
            int32_t a = value(e->kids[0]);
            // Minus goes through wrap; any other unary operator is logical not, giving 1 only for
            // 0.
            return e->text == "-" ? wrap(-int64_t(a)) : (a == 0 ? 1 : 0);
        }
        case Expr::Binary: {
            // && and || evaluate the right side only when needed and give 0 or 1.
            if (e->text == "&&") {
                if (value(e->kids[0]) == 0)
                    return 0;
                return value(e->kids[1]) != 0;
            }
            if (e->text == "||") {
                if (value(e->kids[0]) != 0)
                    return 1;
                return value(e->kids[1]) != 0;
            }
            int32_t a = value(e->kids[0]);
            int32_t b = value(e->kids[1]);
            return binary(e->text, a, b);
        }
        case Expr::Ternary:
            // Only the chosen branch is evaluated.
            return value(e->kids[0]) != 0 ? value(e->kids[1]) : value(e->kids[2]);
        case Expr::Call:
            return invoke(e->callee, e->kids, e->refs);
        case Expr::RecordCompare: {
            int a = address(e->target);
            int b = address(e->other);
            bool same = sameCells(a, b);
            return e->text == "==" ? same : !same;
        }
        case Expr::Assign: {
            int target = address(e->target);
            // A record assignment copies every leaf and gives 0.
            if (e->recordAssign) {
                copyCells(target, address(e->other));
                return 0;
            }
            int32_t v = value(e->kids[0]);
            // A boolean target takes 0 or 1, so b = 5 stores 1 without a range error.
            if (nodes[static_cast<size_t>(target)].boolean)
                v = v != 0;
            store(target, v);
            return nodes[static_cast<size_t>(target)].value;
        }
        case Expr::Compound: {
            int target = address(e->target);
            Node* n = &nodes[static_cast<size_t>(target)];
            // += and -= report range errors as "Increment on variable ...", unlike the other
            // compound operators, which go through store.
            if (e->text == "+=" || e->text == "-=") {
                // The right side first, then the target is read.
                int32_t d = value(e->kids[0]);
                if (e->text == "-=")
                    d = wrap(-int64_t(d));
                // Re-read after the right side, so a write made by a call on the right side is
                // seen.
                n = &nodes[static_cast<size_t>(target)];
                int32_t sum = wrap(int64_t(n->value) + d);
                // A boolean never fails: with b = 1, b += 1 gives sum 2 and stores 1; b -= 1
                // stores 0.
                if (n->boolean) {
                    n->value = sum != 0;
                    return n->value;
                }
                if (sum < n->lower || sum > n->upper)
                    failOn("Increment", *n);
                n->value = sum;
                return sum;
            }
            // Here the old value is read before the right side is evaluated.
            int32_t old = n->value;
            int32_t v = binary(e->text, old, value(e->kids[0]));
            n = &nodes[static_cast<size_t>(target)];
            if (n->boolean)
                v = v != 0;
            store(target, v);
            return v;
        }
        case Expr::Increment: {
            int target = address(e->target);
            int32_t old = nodes[static_cast<size_t>(target)].value;
            // ++ and post++ add 1, any other text subtracts 1; a text starting with post gives the
            // old value. With an N leaf at 100, ++ throws through store.
            bool up = e->text == "++" || e->text == "post++";
            int32_t v = wrap(int64_t(old) + (up ? 1 : -1));
            store(target, v);
            return e->text.substr(0, 4) == "post" ? old : v;
        }
        }
        return 0;
    }

    int32_t invoke(int callee, const std::vector<ExprPtr>& args, const std::vector<LValue>& refs)
    {
        const Function& f = program.functions[static_cast<size_t>(callee)];
        // Every argument is read, left to right; then the parameters are
        // written, first to last.
        std::vector<int32_t> words;
        std::vector<std::vector<int32_t>> records;
        for (size_t k = 0; k < f.parameters.size(); ++k) {
            const Var& p = program.vars[static_cast<size_t>(f.parameters[k])];
            std::vector<int32_t> copy;
            // A reference parameter receives the node index of its argument's lvalue.
            if (p.reference)
                words.push_back(address(refs[k]));
            else if (p.kind == Kind::R) {
                // A record by value is flattened now, before any parameter is written.
                leaves(address(refs[k]), copy);
                words.push_back(0);
            } else {
                int32_t v = value(args[k]);
                // A boolean parameter receives 0 or 1.
                words.push_back(p.kind == Kind::B ? v != 0 : v);
            }
            records.push_back(copy);
        }
        for (size_t k = 0; k < f.parameters.size(); ++k) {
            const int v = f.parameters[k];
            const Var& p = program.vars[static_cast<size_t>(v)];
            const int cell = roots[static_cast<size_t>(v)];
            if (p.reference)
                nodes[static_cast<size_t>(cell)].value = words[k];
            else if (p.kind == Kind::R) {
                size_t at = 0;
                // Fields are stored one by one, each checked against its range.
                storeLeaves(cell, records[k], at);
            } else
                store(cell, words[k]);
        }
        // line and currentResult are restored for the caller. result and returned are reset, so a
        // return inside a nested call does not end the caller.
        const int saved = line;
        const Kind savedResult = currentResult;
        currentResult = f.isVoid ? Kind::W : f.result;
        result = 0;
        returned = false;
        execute(f.body);
        // A body that ends without return gives 0.
        int32_t r = returned ? result : 0;
        returned = false;
        line = saved;
        currentResult = savedResult;
        return r;
    }

    // Walks the local's tree with an explicit stack and sets every leaf.
    void initialise(int var)
    {
        // The default of a local: 0, or the lower bound when 0 is outside.
        std::vector<int> pending{roots[static_cast<size_t>(var)]};
        while (!pending.empty()) {
            Node& n = nodes[static_cast<size_t>(pending.back())];
            pending.pop_back();
            if (n.kids.empty())
                n.value = (n.lower <= 0 && 0 <= n.upper) ? 0 : static_cast<int32_t>(n.lower);
            else
                for (int k : n.kids)
                    pending.push_back(k);
        }
    }

    void execute(const StmtPtr& s)
    {
        // Once returned is set, the remaining statements of every enclosing block and loop are
        // skipped until invoke clears it.
        if (returned)
            return;
        switch (s->op) {
        case Stmt::Expression:
            // line is set before evaluation so errors name this statement.
            line = s->line;
            value(s->expr);
            return;
        case Stmt::Return:
            if (s->expr) {
                line = s->line;
                result = value(s->expr);
            } else
                result = 0;
            // A function returning B normalises its result to 0 or 1; a bare return gives 0.
            if (currentResult == Kind::B)
                result = result != 0;
            returned = true;
            return;
        case Stmt::If:
            line = s->line;
            if (value(s->expr) != 0) {
                for (const StmtPtr& k : s->body)
                    execute(k);
            } else
                for (const StmtPtr& k : s->otherwise)
                    execute(k);
            return;
        case Stmt::For:
        case Stmt::While:
        case Stmt::DoWhile: {
            // The reference stays valid because nodes only grows in the constructor.
            Node& counter = nodes[static_cast<size_t>(roots[static_cast<size_t>(s->loopVar)])];
            if (s->op == Stmt::For) {
                line = s->line;
                // For starts the counter at 0 through store; While and DoWhile start from its
                // current value.
                store(roots[static_cast<size_t>(s->loopVar)], 0);
            }
            for (;;) {
                if (s->op != Stmt::DoWhile) {
                    line = s->line;
                    // For and While test before each pass, so a For with upper 3 runs with counter
                    // 0, 1, 2; DoWhile tests after the body, so it runs at least once.
                    if (!(counter.value < s->upper))
                        break;
                }
                for (const StmtPtr& k : s->body)
                    execute(k);
                if (returned)
                    return;
                if (s->op == Stmt::For) {
                    line = s->line;
                    // The step goes through store and is checked against the counter's range.
                    store(roots[static_cast<size_t>(s->loopVar)], wrap(int64_t(counter.value) + 1));
                }
                if (s->op == Stmt::DoWhile) {
                    line = s->line;
                    if (!(counter.value < s->upper))
                        break;
                }
            }
            return;
        }
        case Stmt::Iterate: {
            // Runs from lower to upper inclusive, or not at all when upper < lower: 2..4 runs with
            // 2, 3, 4. The test against upper comes before the increment, and the counter is
            // written without store.
            if (s->upper < s->lower)
                return;
            Node& i = nodes[static_cast<size_t>(roots[static_cast<size_t>(s->loopVar)])];
            i.value = s->lower;
            for (;;) {
                for (const StmtPtr& k : s->body)
                    execute(k);
                if (returned)
                    return;
                if (i.value == s->upper)
                    return;
                ++i.value;
            }
        }
        case Stmt::Block:
            // Locals are set in declaration order on each entry, each error naming its own
            // initialiser's line.
            for (size_t k = 0; k < s->locals.size(); ++k) {
                const int v = s->locals[k];
                if (s->initialisers[k]) {
                    line = s->initialiserLines[k];
                    int32_t x = value(s->initialisers[k]);
                    if (program.vars[static_cast<size_t>(v)].kind == Kind::B)
                        x = x != 0;
                    store(roots[static_cast<size_t>(v)], x);
                } else
                    initialise(v);
            }
            for (const StmtPtr& k : s->body) {
                execute(k);
                if (returned)
                    return;
            }
            return;
        }
    }

    const Program& program;
    std::vector<Node> nodes;
    std::vector<int> roots;
    int line = 0;
    int32_t result = 0;
    bool returned = false;
    long steps = 0;
    Kind currentResult = Kind::W;
};

// ---- which calls write a variable outside every function: the rule of
// the type checker, a write reaches the variable at the root of its left
// value, and an argument bound to a reference parameter counts as written

class Effects
{
public:
    // writesGlobals is filled in function order. A call found while scanning function f reads
    // writesGlobals[callee], which exists only for callees before f.
    explicit Effects(const Program& program) : program(program)
    {
        for (size_t f = 0; f < program.functions.size(); ++f)
            writesGlobals.push_back(statement(program.functions[f].body));
    }

    // A null expression writes nothing. A call also counts when any argument or index inside it
    // writes.
    bool expression(const ExprPtr& e) const
    {
        if (!e)
            return false;
        for (const ExprPtr& k : e->kids)
            if (expression(k))
                return true;
        // Index expressions inside target, other and refs are evaluated too and may write.
        if (inLValue(e->target) || inLValue(e->other))
            return true;
        for (const LValue& r : e->refs)
            if (inLValue(r))
                return true;
        switch (e->op) {
        case Expr::Assign:
        case Expr::Compound:
        case Expr::Increment:
            // Only writes whose root variable is global count; a write through a reference
            // parameter is counted at the call that binds it.
            return global(e->target.var);
        case Expr::Call: {
            if (writesGlobals[static_cast<size_t>(e->callee)])
                return true;
            const Function& f = program.functions[static_cast<size_t>(e->callee)];
            for (size_t k = 0; k < f.parameters.size(); ++k)
                if (program.vars[static_cast<size_t>(f.parameters[k])].reference && global(e->refs[k].var))
                    return true;
            return false;
        }
        default:
            return false;
        }
    }

private:
    // An lvalue with a negative var is skipped.
    bool inLValue(const LValue& l) const { return l.var >= 0 && expression(l.index); }
    bool global(int var) const { return var >= 0 && program.vars[static_cast<size_t>(var)].global; }

    // A statement writes a global when its expression, init, step, any initialiser, or any nested
    // statement in body or otherwise does.
    bool statement(const StmtPtr& s) const
    {
        if (expression(s->expr) || expression(s->init) || expression(s->step))
            return true;
        for (const ExprPtr& i : s->initialisers)
            if (expression(i))
                return true;
        for (const StmtPtr& k : s->body)
            if (statement(k))
                return true;
        for (const StmtPtr& k : s->otherwise)
            if (statement(k))
                return true;
        return false;
    }

    const Program& program;
    std::vector<bool> writesGlobals;
};

}  // namespace randomfunctions

#endif
