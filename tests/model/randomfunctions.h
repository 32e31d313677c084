/*
 * Builds random model programs as trees of Var, Function, Stmt and Expr, and prints them as model
 * text. Generator::generate first adds fixed globals, then 2 to 4 functions through makeFunction,
 * block, statement, intExpr and effect. These share the scope, counters, current and pureMode
 * state, which limits what each point may read, write or call; a function may call only functions
 * made before it. Printer walks the same trees and writes each statement's line number back into
 * Stmt::line and initialiserLines, so print must run before those fields are read.
 */
#ifndef TESTS_MODEL_RANDOMFUNCTIONS_H
#define TESTS_MODEL_RANDOMFUNCTIONS_H

// Random model functions, as records of their own and as model text:
// bodies with loops, early returns, nested calls, reference and value
// parameters, arrays and records, compound assignments on int and bool and
// constants at the 32-bit limits.  Every program the generator makes is one
// the type checker accepts.  functioninterpreter.h runs them, functioncheck.h
// compares that with the compiled system.

#include <climits>
#include <cstdint>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace randomfunctions {

// W: the full int range; N: int[-100,100]; B: bool; R: a record
// { W a; bool b; int[-100,100] c; }; A: an array of three W.
enum class Kind { W, N, B, R, A };

// One variable of any sort (global, parameter, local or loop counter); everything else refers to
// it by its index in Program::vars.
struct Var
{
    std::string name;
    Kind kind;
    bool global;
    // A reference parameter (W &p, R &q, and every array parameter).
    bool reference;
    bool constant;
    // Initial value, used only for globals: for A it becomes the first element and for g1 the
    // field a; addLocal always leaves 0.
    int32_t value = 0;
};

struct Expr;
using ExprPtr = std::shared_ptr<Expr>;

// A variable, an element of an array or a field of a record.
struct LValue
{
    // -1 means no variable is bound; arguments tests for it.
    int var = -1;
    ExprPtr index;   // for an array
    // scalarTarget briefly uses -2 to mark an array element before it picks the index.
    int field = -1;  // for a record: 0 a, 1 b, 2 c
};

struct Expr
{
    enum Op { Literal, Read, Unary, Binary, Ternary, Call, RecordCompare, Assign, Compound, Increment };
    Op op = Literal;
    int32_t value = 0;
    std::string text;  // operator, or the name of a constant
    LValue target;     // Read, Assign, Compound, Increment
    LValue other;      // RecordCompare: the right record
    // When set, the whole record other is copied into target and kids stays empty.
    bool recordAssign = false;
    // Index into Program::functions.
    int callee = -1;
    std::vector<ExprPtr> kids;  // operands; the arguments of a call
    // Parallel to kids: for each argument either kids[k] is non-null or refs[k] holds the bound
    // left value, and Printer chooses by whether kids[k] is null.
    std::vector<LValue> refs;   // the arguments of a call that are left values
};

struct Stmt;
using StmtPtr = std::shared_ptr<Stmt>;

struct Stmt
{
    enum Op { Expression, If, For, While, DoWhile, Iterate, Return, Block };
    Op op = Expression;
    ExprPtr expr;  // the statement's expression, the condition, the returned value
    ExprPtr init;  // For: counter = 0
    ExprPtr step;  // For: counter++
    std::vector<StmtPtr> body;
    std::vector<StmtPtr> otherwise;
    // The counter of For, While and DoWhile, or the variable of Iterate.
    int loopVar = -1;
    // Iterate walks lower..upper inclusive. The other loops use only upper, so a For with upper 3
    // runs its counter through 0, 1 and 2.
    int32_t lower = 0;
    int32_t upper = 0;
    std::vector<int> locals;            // Block: declared first
    std::vector<ExprPtr> initialisers;  // one per local, may be empty
    // Filled by Printer with the 1-based line of the statement or its header; it stays 0 until
    // printing.
    int line = 0;
    // One per local, set by Printer::block to the line of that declaration.
    std::vector<int> initialiserLines;
};

struct Function
{
    std::string name;
    Kind result = Kind::W;  // W for int, B for bool
    bool isVoid = false;
    // Generated to write no global: only locals, value parameters and
    // references bound to locals, calling only functions like it.
    bool pure = false;
    // Indices into Program::vars, in declaration order.
    std::vector<int> parameters;
    StmtPtr body;
};

struct Program
{
    std::vector<Var> vars;
    std::vector<Function> functions;
    std::vector<int> globals;
};

// Keeps the low 32 bits as two's complement, so INT32_MIN - 1 gives INT32_MAX; print uses it for
// the third element of A.
inline int32_t wrap(int64_t v)
{
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
}

// INT32_MIN is written as an expression because 2147483648 does not fit as a positive literal.
// Negatives get parentheses so that, for example, x - -5 prints as x - (-5) and never as "--".
inline std::string literal(int32_t v)
{
    if (v == INT32_MIN)
        return "(-2147483647 - 1)";
    if (v < 0)
        return "(" + std::to_string(v) + ")";
    return std::to_string(v);
}

// An array prints as W because its [3] goes after the name.
inline const char* typeName(Kind k)
{
    switch (k) {
    case Kind::W:
        return "W";
    case Kind::N:
        return "int[-100,100]";
    case Kind::B:
        return "bool";
    case Kind::R:
        return "R";
    case Kind::A:
        return "W";
    }
    return "";
}
// ---- generation

class Generator
{
public:
    explicit Generator(uint32_t seed) : random(seed) {}

    // Globals are added before any function, so they take the first indices in vars. count is 2, 3
    // or 4, and only the last function is forced to return a value.
    Program generate()
    {
        program = Program();
        addGlobal("CMAX", Kind::W, true, INT32_MAX);
        addGlobal("CMIN", Kind::W, true, INT32_MIN);
        addGlobal("K", Kind::W, true, 7);
        for (const char* n : {"w0", "w1"})
            addGlobal(n, Kind::W, false, pickValue(Kind::W));
        for (const char* n : {"n0", "n1"})
            addGlobal(n, Kind::N, false, pickValue(Kind::N));
        for (const char* n : {"b0", "b1"})
            addGlobal(n, Kind::B, false, pick(2));
        addGlobal("A", Kind::A, false, 0);
        addGlobal("g0", Kind::R, false, 0);
        addGlobal("g1", Kind::R, false, 0);
        addGlobal("r", Kind::W, false, 0);
        const int count = 2 + pick(3);
        for (int f = 0; f < count; ++f)
            makeFunction(f, f == count - 1);
        return program;
    }

    // Arguments for a call from outside every function: literals and
    // globals only, so that the call's own side effects are the callee's.
    std::vector<ExprPtr> outsideArguments(int callee, std::vector<LValue>& refs)
    {
        current = -1;
        sideEffects = false;
        std::vector<ExprPtr> args;
        arguments(callee, args, refs, 1);
        sideEffects = true;
        return args;
    }

    // Result lies in [0, n); n must be positive.
    int pick(int n) { return static_cast<int>(random() % static_cast<uint32_t>(n)); }

private:
    void addGlobal(const char* name, Kind kind, bool constant, int32_t value)
    {
        Var v{name, kind, true, false, constant, value};
        program.globals.push_back(static_cast<int>(program.vars.size()));
        program.vars.push_back(v);
    }

    // N gives -100..100 evenly, B gives 0 or 1, and W draws from the pool, which includes both
    // 32-bit limits and values near them.
    int32_t pickValue(Kind kind)
    {
        static const int32_t pool[] = {
            0,     1,  -1, 2,  3,           7,          100, -100,  INT32_MAX, INT32_MIN, INT32_MAX - 1,
            65536, 31, 32, 33, -2147483000, 1000000000, -99, 46341, -7};
        if (kind == Kind::N)
            return static_cast<int32_t>(pick(201)) - 100;
        if (kind == Kind::B)
            return pick(2);
        return pool[pick(sizeof pool / sizeof pool[0])];
    }

    // The new local becomes visible at once through scope; the enclosing block truncates scope to
    // hide it again.
    int addLocal(const std::string& name, Kind kind, bool reference = false)
    {
        program.vars.push_back(Var{name, kind, false, reference, false, 0});
        scope.push_back(static_cast<int>(program.vars.size()) - 1);
        return static_cast<int>(program.vars.size()) - 1;
    }

    // Resets the per-function state (scope, counters, current, pureMode) before the parameters are
    // made. The function is pushed before its body is generated so that statement can check isVoid
    // of current. callable stops below current, so a function never calls itself.
    void makeFunction(int index, bool last)
    {
        Function f;
        f.name = "f" + std::to_string(index);
        f.isVoid = !last && pick(6) == 0;
        f.result = pick(3) == 0 ? Kind::B : Kind::W;
        f.pure = pick(2) == 0;
        pureMode = f.pure;
        scope.clear();
        counters.clear();
        current = index;
        // Zero to three parameters.
        const int parameters = pick(4);
        for (int p = 0; p < parameters; ++p) {
            static const Kind kinds[] = {Kind::W, Kind::N, Kind::B, Kind::W, Kind::R, Kind::R, Kind::A};
            // A pure function takes values only: a call from outside binds
            // every reference to a global.
            const int choice = f.pure ? std::vector<int>{0, 1, 2, 4}[static_cast<size_t>(pick(4))] : pick(7);
            Kind kind = kinds[choice];
            bool reference = choice == 3 || choice == 5 || choice == 6;
            f.parameters.push_back(addLocal((kind == Kind::R ? "q" : "p") + std::to_string(p), kind, reference));
        }
        program.functions.push_back(f);
        Function& made = program.functions.back();
        // After this block returns, scope is back to the parameters alone, so the final return
        // sees only parameters and globals.
        made.body = block(0, true);
        pureMode = false;
        // A non-void function gets a closing return three times in four; otherwise its value comes
        // only from early returns.
        if (!made.isVoid && pick(4) != 0) {
            auto ret = std::make_shared<Stmt>();
            ret->op = Stmt::Return;
            ret->expr = intExpr(2);
            made.body->body.push_back(ret);
        }
    }

    // Locals made here stay visible to nested blocks and are hidden when the block ends; top is
    // true only for a function body.
    StmtPtr block(int depth, bool top)
    {
        auto b = std::make_shared<Stmt>();
        b->op = Stmt::Block;
        const size_t mark = scope.size();
        const int locals = top ? pick(4) : pick(2);
        // A pure function always has a local it may write.
        if (top && pureMode) {
            b->locals.push_back(addLocal("l0_" + std::to_string(localCount++), Kind::W));
            b->initialisers.push_back(nullptr);
        }
        for (int k = 0; k < locals; ++k) {
            static const Kind kinds[] = {Kind::W, Kind::N, Kind::B, Kind::R, Kind::A, Kind::W};
            Kind kind = kinds[pick(6)];
            ExprPtr init;
            // Scalar locals get an initialiser two times in three; records and arrays never do.
            if ((kind == Kind::W || kind == Kind::N || kind == Kind::B) && pick(3) != 0) {
                init = intExpr(2);
                // A constant initialiser must fit: the type checker tests it.
                if (kind == Kind::N && isConstant(init))
                    init = lit(static_cast<int32_t>(pick(201)) - 100);
            }
            int v = addLocal("l" + std::to_string(depth) + "_" + std::to_string(localCount++), kind);
            b->locals.push_back(v);
            b->initialisers.push_back(init);
        }
        // One to five statements at the top, one to three in nested blocks.
        const int statements = 1 + pick(top ? 5 : 3);
        for (int k = 0; k < statements; ++k)
            b->body.push_back(statement(depth));
        // Truncating scope keeps this block's locals out of sibling and later statements.
        scope.resize(mark);
        return b;
    }

    StmtPtr statement(int depth)
    {
        auto s = std::make_shared<Stmt>();
        // From depth 2 only choices 0..3 remain (an expression or an early return), which bounds
        // how deep blocks nest. Otherwise 0, 1, 2 and 10 give an expression, 3 an early return, 4
        // an if, 5..7 a loop, 8 an Iterate and 9 a nested block.
        const int choice = pick(depth >= 2 ? 4 : 11);
        if (choice <= 2 || choice == 10) {
            s->op = Stmt::Expression;
            s->expr = effect(false);
            return s;
        }
        if (choice == 3) {
            s->op = Stmt::If;
            s->expr = intExpr(2);
            auto ret = std::make_shared<Stmt>();
            ret->op = Stmt::Return;
            // A void function returns without a value.
            if (!program.functions[static_cast<size_t>(current)].isVoid)
                ret->expr = intExpr(2);
            s->body.push_back(ret);
            return s;
        }
        if (choice == 4) {
            s->op = Stmt::If;
            s->expr = intExpr(2);
            s->body.push_back(block(depth + 1, false));
            if (pick(2) == 0)
                s->otherwise.push_back(block(depth + 1, false));
            return s;
        }
        if (choice >= 5 && choice <= 7) {
            // Loops run a counter of their own that the body never writes;
            // it is declared in a block around the loop.
            const size_t mark = scope.size();
            int counter = addLocal("k" + std::to_string(localCount++), Kind::N);
            // Being in counters keeps the counter out of every writable choice, so only the loop's
            // own step changes it. upper is 0..3, so each loop ends.
            counters.insert(counter);
            auto decl = std::make_shared<Stmt>();
            decl->op = Stmt::Block;
            decl->locals.push_back(counter);
            decl->initialisers.push_back(nullptr);
            auto loop = std::make_shared<Stmt>();
            loop->op = choice == 5 ? Stmt::For : choice == 6 ? Stmt::While : Stmt::DoWhile;
            loop->loopVar = counter;
            loop->upper = pick(4);
            auto body = block(depth + 1, false);
            // For steps in its header; While and DoWhile get the increment as the last statement
            // of the body. With upper 2, a While runs the body with the counter at 0 and then 1,
            // and exits at 2.
            if (loop->op != Stmt::For) {
                auto step = std::make_shared<Stmt>();
                step->op = Stmt::Expression;
                step->expr = counterStep(counter);
                body->body.push_back(step);
            }
            loop->body.push_back(body);
            decl->body.push_back(loop);
            scope.resize(mark);
            return decl;
        }
        if (choice == 8) {
            s->op = Stmt::Iterate;
            // Each bound is -2..2, so the range can be empty.
            s->lower = pick(5) - 2;
            s->upper = pick(5) - 2;
            const size_t mark = scope.size();
            s->loopVar = addLocal("i" + std::to_string(localCount++), Kind::N);
            counters.insert(s->loopVar);
            // An empty range is no range an argument may come from.
            if (s->upper < s->lower)
                scope.pop_back();
            s->body.push_back(block(depth + 1, false));
            scope.resize(mark);
            return s;
        }
        s->op = Stmt::Block;
        auto inner = block(depth + 1, false);
        return inner;
    }

    ExprPtr counterStep(int counter)
    {
        auto e = std::make_shared<Expr>();
        e->op = Expr::Increment;
        e->text = "++";
        e->target.var = counter;
        return e;
    }

    // The variables of the scope and the globals, by kind.
    std::vector<int> visible(Kind kind, bool writable)
    {
        std::vector<int> found;
        auto consider = [&](int v) {
            const Var& var = program.vars[static_cast<size_t>(v)];
            if (var.kind != kind || (writable && (var.constant || counters.count(v) != 0 || (pureMode && var.global))))
                return;
            found.push_back(v);
        };
        for (int g : program.globals)
            consider(g);
        if (current >= 0)
            for (int v : scope)
                consider(v);
        return found;
    }

    // A scalar left value of the kind (W, N or B); W also reaches array
    // elements and record fields.
    bool scalarTarget(Kind kind, bool writable, LValue& target, int depth = 1)
    {
        std::vector<LValue> options;
        std::vector<bool> arrays;
        for (int v : visible(kind, writable))
            options.push_back(LValue{v, nullptr, -1});
        if (kind == Kind::W)
            for (int v : visible(Kind::A, writable))
                options.push_back(LValue{v, nullptr, -2});
        for (int v : visible(Kind::R, writable)) {
            int field = kind == Kind::W ? 0 : kind == Kind::B ? 1 : 2;
            options.push_back(LValue{v, nullptr, field});
        }
        if (options.empty())
            return false;
        target = options[static_cast<size_t>(pick(static_cast<int>(options.size())))];
        if (target.field == -2) {
            target.field = -1;
            target.index = index(depth);
        }
        return true;
    }

    // Depth 0, or one time in three, gives a literal 0..2. A non-constant expression is wrapped in
    // % 3 three times in four and used as it is otherwise.
    ExprPtr index(int depth)
    {
        // A constant index must be within the array: the type checker
        // tests it.
        if (depth <= 0 || pick(3) == 0)
            return lit(pick(3));
        ExprPtr e = intExpr(depth - 1);
        if (isConstant(e))
            return lit(pick(3));
        if (pick(4) != 0) {
            auto m = binary("%", e, lit(3));
            return m;
        }
        return e;
    }

    // Whether the type checker's constant interpreter may give the
    // expression a value (it takes only the branch an inline if chooses).
    static bool isConstant(const ExprPtr& e)
    {
        if (e->op == Expr::Read || e->op == Expr::Call || e->op == Expr::RecordCompare || e->op == Expr::Assign ||
            e->op == Expr::Compound || e->op == Expr::Increment)
            return e->op == Expr::Read && e->text.size() > 0;
        if (e->op == Expr::Ternary)
            return isConstant(e->kids[0]) && (isConstant(e->kids[1]) || isConstant(e->kids[2]));
        for (const ExprPtr& k : e->kids)
            if (!isConstant(k))
                return false;
        return true;
    }

    ExprPtr lit(int32_t v)
    {
        auto e = std::make_shared<Expr>();
        e->op = Expr::Literal;
        e->value = v;
        return e;
    }

    ExprPtr binary(const std::string& op, ExprPtr a, ExprPtr b)
    {
        auto e = std::make_shared<Expr>();
        e->op = Expr::Binary;
        e->text = op;
        e->kids = {a, b};
        return e;
    }

    // The constant's name is stored so isConstant can see it; Printer prints the variable's name
    // either way.
    ExprPtr read(const LValue& target)
    {
        auto e = std::make_shared<Expr>();
        e->op = Expr::Read;
        e->target = target;
        const Var& v = program.vars[static_cast<size_t>(target.var)];
        if (v.constant)
            e->text = v.name;
        return e;
    }

    ExprPtr intExpr(int depth)
    {
        // At depth 0 only a literal or a read is possible. Choices that find no callee (5 and 6),
        // no record (7) or skip the effect (8) fall through to a binary operator, as do 9..13.
        const int choice = pick(depth <= 0 ? 3 : 14);
        if (choice == 0) {
            static const int32_t pool[] = {0, 1, -1, 2, 3, 5, 31, 32, 100, -100, INT32_MAX, INT32_MIN, 65535, 46341};
            return lit(pool[pick(sizeof pool / sizeof pool[0])]);
        }
        if (choice <= 2) {
            static const Kind kinds[] = {Kind::W, Kind::W, Kind::N, Kind::B};
            LValue target;
            // W is listed twice, so reads are mostly full-range ints; bools also appear inside
            // integer expressions.
            if (scalarTarget(kinds[pick(4)], false, target, depth))
                return read(target);
            return lit(1);
        }
        if (choice == 3) {
            auto e = std::make_shared<Expr>();
            e->op = Expr::Unary;
            e->text = pick(2) == 0 ? "-" : "!";
            e->kids = {intExpr(depth - 1)};
            return e;
        }
        if (choice == 4) {
            auto e = std::make_shared<Expr>();
            e->op = Expr::Ternary;
            e->kids = {intExpr(depth - 1), intExpr(depth - 1), intExpr(depth - 1)};
            return e;
        }
        if (choice == 5 || choice == 6) {
            int callee = callable(false);
            if (callee >= 0)
                return call(callee, depth);
        }
        if (choice == 7) {
            std::vector<int> records = visible(Kind::R, false);
            if (records.size() >= 1) {
                auto e = std::make_shared<Expr>();
                e->op = Expr::RecordCompare;
                e->text = pick(2) == 0 ? "==" : "!=";
                e->target.var = records[static_cast<size_t>(pick(static_cast<int>(records.size())))];
                e->other.var = records[static_cast<size_t>(pick(static_cast<int>(records.size())))];
                return e;
            }
        }
        if (choice == 8 && sideEffects && pick(3) == 0)
            return effect(true);
        static const char* const ops[] = {"+",  "-", "*",  "/",  "%",  "&",  "|", "^",  "<<", ">>", "<?",
                                          ">?", "<", "<=", "==", "!=", ">=", ">", "&&", "||", "+",  "-"};
        std::string op = ops[pick(sizeof ops / sizeof ops[0])];
        ExprPtr right = intExpr(depth - 1);
        // Five times in six a shift count is masked to 0..31 and a divisor is OR'd with 1, which
        // makes it odd and so nonzero.
        if ((op == "<<" || op == ">>") && pick(6) != 0)
            right = binary("&", right, lit(31));
        else if ((op == "/" || op == "%") && pick(6) != 0)
            right = binary("|", right, lit(1));
        return binary(op, intExpr(depth - 1), right);
    }

    // A function the current one may call: declared before it.
    int callable(bool allowVoid)
    {
        const int limit = current < 0 ? static_cast<int>(program.functions.size()) : current;
        std::vector<int> options;
        for (int f = 0; f < limit; ++f)
            if ((allowVoid || !program.functions[static_cast<size_t>(f)].isVoid) &&
                (!pureMode || program.functions[static_cast<size_t>(f)].pure))
                options.push_back(f);
        if (options.empty())
            return -1;
        return options[static_cast<size_t>(pick(static_cast<int>(options.size())))];
    }

    ExprPtr call(int callee, int depth)
    {
        auto e = std::make_shared<Expr>();
        e->op = Expr::Call;
        e->callee = callee;
        arguments(callee, e->kids, e->refs, depth);
        return e;
    }

    // Fills kids and refs in step, one entry each per parameter. Reference and record parameters
    // bind a left value and leave a null kid; value parameters get an expression and an empty
    // LValue. A reference W may bind a variable, an array element or a record field a.
    void arguments(int callee, std::vector<ExprPtr>& args, std::vector<LValue>& refs, int depth)
    {
        const Function& f = program.functions[static_cast<size_t>(callee)];
        for (int p : f.parameters) {
            const Var& parameter = program.vars[static_cast<size_t>(p)];
            LValue target;
            if (parameter.reference || parameter.kind == Kind::R) {
                // Left values of the parameter's own type.
                std::vector<int> options = visible(parameter.kind, parameter.reference);
                if (parameter.kind == Kind::W) {
                    if (!scalarTarget(Kind::W, true, target))
                        target.var = options.empty() ? -1 : options[0];
                } else if (!options.empty())
                    target.var = options[static_cast<size_t>(pick(static_cast<int>(options.size())))];
                if (target.var < 0) {
                    // Nothing to bind: every kind has a global, so this
                    // only happens for a writable record without one.
                    target.var = visible(parameter.kind, false).front();
                }
                refs.push_back(target);
                args.push_back(nullptr);
                continue;
            }
            ExprPtr e = intExpr(depth - 1);
            // Like local initialisers, a constant argument for an int[-100,100] parameter must
            // fit, so it is replaced by an in-range literal.
            if (parameter.kind == Kind::N && isConstant(e))
                e = lit(static_cast<int32_t>(pick(201)) - 100);
            args.push_back(e);
            refs.push_back(LValue());
        }
    }

    // An expression run for its effect: an assignment, a compound
    // assignment, an increment or a call; one used as a value is an
    // integer.
    ExprPtr effect(bool asValue)
    {
        const int choice = pick(10);
        if (choice <= 1) {
            int callee = callable(!asValue);
            if (callee >= 0)
                return call(callee, 2);
        }
        auto e = std::make_shared<Expr>();
        if (choice == 2 && !asValue) {
            std::vector<int> records = visible(Kind::R, true);
            std::vector<int> sources = visible(Kind::R, false);
            if (!records.empty()) {
                e->op = Expr::Assign;
                e->recordAssign = true;
                e->target.var = records[static_cast<size_t>(pick(static_cast<int>(records.size())))];
                // The readable records include globals g0 and g1, so sources is never empty.
                e->other.var = sources[static_cast<size_t>(pick(static_cast<int>(sources.size())))];
                return e;
            }
        }
        static const Kind kinds[] = {Kind::W, Kind::W, Kind::N, Kind::B};
        Kind kind = kinds[pick(4)];
        // Falls back to W, which always has a target: writable W globals outside a pure function,
        // and the l0_ local that block adds inside one.
        if (!scalarTarget(kind, true, e->target)) {
            kind = Kind::W;
            scalarTarget(kind, true, e->target);
        }
        if (choice <= 4) {
            e->op = Expr::Assign;
            e->kids = {intExpr(2)};
        } else if (choice <= 7 || kind == Kind::B) {
            static const char* const ops[] = {"+=", "-=", "+=", "-=", "*=", "/=", "%=", "&=", "|=", "^=", "<<=", ">>="};
            e->op = Expr::Compound;
            e->text = ops[pick(sizeof ops / sizeof ops[0])];
            ExprPtr right = intExpr(2);
            if ((e->text == "<<=" || e->text == ">>=") && pick(6) != 0)
                right = binary("&", right, lit(31));
            else if ((e->text == "/=" || e->text == "%=") && pick(6) != 0)
                right = binary("|", right, lit(1));
            e->kids = {right};
        } else {
            static const char* const ops[] = {"++", "--", "post++", "post--"};
            e->op = Expr::Increment;
            e->text = ops[pick(4)];
        }
        return e;
    }

    // Seeded once in the constructor, so the same seed gives the same program.
    std::mt19937 random;
    Program program;
    // Indices of the parameters and locals visible at the current point; it grows and shrinks like
    // a stack.
    std::vector<int> scope;
    // Loop variables of the current function that may not be written; cleared only when the next
    // function starts.
    std::set<int> counters;
    // Index of the function being generated, or -1 for arguments given from outside.
    int current = -1;
    // Not reset by generate, so local names stay distinct across programs from one generator.
    int localCount = 0;
    bool sideEffects = true;
    bool pureMode = false;
};

// ---- printing: every statement starts a line of its own, and its line
// number is recorded for the interpreter's messages

class Printer
{
public:
    // Holds the program by reference because printing writes line numbers back into its
    // statements.
    explicit Printer(Program& program) : program(program) {}

    // Field 0, 1 and 2 print as .a, .b and .c, so field 2 of g0 gives g0.c.
    std::string lvalue(const LValue& l)
    {
        std::string text = program.vars[static_cast<size_t>(l.var)].name;
        if (l.index)
            text += "[" + expr(l.index) + "]";
        if (l.field >= 0)
            text += std::string(".") + "abc"[l.field];
        return text;
    }

    // Every compound expression is fully parenthesised, so the model language's precedence cannot
    // change its meaning; the space in "(- x)" keeps a nested minus from forming "--".
    std::string expr(const ExprPtr& e)
    {
        switch (e->op) {
        case Expr::Literal:
            return literal(e->value);
        case Expr::Read:
            return lvalue(e->target);
        case Expr::Unary:
            return "(" + e->text + " " + expr(e->kids[0]) + ")";
        case Expr::Binary:
            return "(" + expr(e->kids[0]) + " " + e->text + " " + expr(e->kids[1]) + ")";
        case Expr::Ternary:
            return "(" + expr(e->kids[0]) + " ? " + expr(e->kids[1]) + " : " + expr(e->kids[2]) + ")";
        case Expr::Call: {
            std::string text = program.functions[static_cast<size_t>(e->callee)].name + "(";
            for (size_t k = 0; k < e->kids.size(); ++k) {
                if (k > 0)
                    text += ", ";
                // A null kid marks a reference argument, printed from the parallel refs entry.
                text += e->kids[k] ? expr(e->kids[k]) : lvalue(e->refs[k]);
            }
            return text + ")";
        }
        case Expr::RecordCompare:
            return "(" + lvalue(e->target) + " " + e->text + " " + lvalue(e->other) + ")";
        case Expr::Assign:
            if (e->recordAssign)
                return "(" + lvalue(e->target) + " = " + lvalue(e->other) + ")";
            return "(" + lvalue(e->target) + " = " + expr(e->kids[0]) + ")";
        case Expr::Compound:
            return "(" + lvalue(e->target) + " " + e->text + " " + expr(e->kids[0]) + ")";
        case Expr::Increment:
            if (e->text == "post++")
                return "(" + lvalue(e->target) + "++)";
            if (e->text == "post--")
                return "(" + lvalue(e->target) + "--)";
            return "(" + e->text + lvalue(e->target) + ")";
        }
        return "";
    }

    // line receives current() after the add, which is the 1-based number of this declaration.
    void declare(int v, const ExprPtr& init, std::string prefix, int& line)
    {
        const Var& var = program.vars[static_cast<size_t>(v)];
        std::string text = prefix + typeName(var.kind) + " " + var.name + (var.kind == Kind::A ? "[3]" : "");
        if (init)
            text += " = " + expr(init);
        add(text + ";");
        line = current();
    }

    // An If records the line of its header; the else branch has no line of its own.
    void statement(const StmtPtr& s)
    {
        switch (s->op) {
        case Stmt::Expression:
            add(expr(s->expr) + ";");
            s->line = current();
            break;
        case Stmt::Return:
            add(s->expr ? "return " + expr(s->expr) + ";" : "return;");
            s->line = current();
            break;
        case Stmt::If:
            add("if (" + expr(s->expr) + ") {");
            s->line = current();
            for (const StmtPtr& k : s->body)
                statement(k);
            if (!s->otherwise.empty()) {
                add("} else {");
                for (const StmtPtr& k : s->otherwise)
                    statement(k);
            }
            add("}");
            break;
        case Stmt::For: {
            const std::string k = program.vars[static_cast<size_t>(s->loopVar)].name;
            loop(s, "for (" + k + " = 0; " + k + " < " + std::to_string(s->upper) + "; " + k + "++) {");
            break;
        }
        case Stmt::While: {
            const std::string k = program.vars[static_cast<size_t>(s->loopVar)].name;
            loop(s, "while (" + k + " < " + std::to_string(s->upper) + ") {");
            break;
        }
        case Stmt::DoWhile: {
            const std::string k = program.vars[static_cast<size_t>(s->loopVar)].name;
            add("do {");
            for (const StmtPtr& b : s->body)
                statement(b);
            // A do-while is recorded on the closing line, where its condition is written.
            add("} while (" + k + " < " + std::to_string(s->upper) + ");");
            s->line = current();
            break;
        }
        case Stmt::Iterate:
            loop(s, "for (" + program.vars[static_cast<size_t>(s->loopVar)].name + " : int[" +
                        std::to_string(s->lower) + "," + std::to_string(s->upper) + "]) {");
            break;
        case Stmt::Block:
            add("{");
            block(s);
            add("}");
            break;
        }
    }

    // A loop whose header is the statement's line, then its body.
    void loop(const StmtPtr& s, const std::string& header)
    {
        add(header);
        s->line = current();
        for (const StmtPtr& b : s->body)
            statement(b);
        add("}");
    }

    // The locals and statements of a block, without its braces.
    void block(const StmtPtr& s)
    {
        // Sized afresh, so printing the same program again overwrites the old numbers.
        s->initialiserLines.assign(s->locals.size(), 0);
        for (size_t k = 0; k < s->locals.size(); ++k)
            declare(s->locals[k], s->initialisers[k], "", s->initialiserLines[k]);
        for (const StmtPtr& k : s->body)
            statement(k);
    }

    // Prints the typedefs and the three constants, then every other global, then the functions in
    // order so each callee precedes its callers, and then the given process text line by line.
    // Constant globals are skipped in the loop because the constants line has already declared
    // them.
    std::string print(const std::string& process)
    {
        lines.clear();
        add("typedef int[-2147483647-1,2147483647] W;");
        add("typedef struct { W a; bool b; int[-100,100] c; } R;");
        add("const int CMAX = 2147483647; const int CMIN = -2147483647 - 1; const int K = 7;");
        for (int g : program.globals) {
            const Var& v = program.vars[static_cast<size_t>(g)];
            if (v.constant)
                continue;
            std::string init;
            // A is {v, 2, v - 1 wrapped}, so v = INT32_MIN gives {(-2147483647 - 1), 2,
            // 2147483647}. g1 has value 0 and so gets {0, false, 99}, and a false bool gets no
            // initialiser.
            if (v.kind == Kind::A)
                init = " = {" + literal(v.value) + ", 2, " + literal(wrap(int64_t(v.value) - 1)) + "}";
            else if (v.kind == Kind::R)
                init = v.name == "g0" ? " = {5, true, -3}" : " = {" + literal(v.value) + ", false, 99}";
            else if (v.kind == Kind::B)
                init = v.value != 0 ? " = true" : "";
            else
                init = " = " + literal(v.value);
            add(std::string(typeName(v.kind)) + " " + v.name + (v.kind == Kind::A ? "[3]" : "") + init + ";");
        }
        for (Function& f : program.functions) {
            std::string head = (f.isVoid ? "void" : f.result == Kind::B ? "bool" : "int") + (" " + f.name) + "(";
            for (size_t k = 0; k < f.parameters.size(); ++k) {
                const Var& p = program.vars[static_cast<size_t>(f.parameters[k])];
                if (k > 0)
                    head += ", ";
                // Arrays take no & because they are written as name[3].
                head += std::string(typeName(p.kind)) + " " + (p.reference && p.kind != Kind::A ? "&" : "") + p.name +
                        (p.kind == Kind::A ? "[3]" : "");
            }
            add(head + ") {");
            block(f.body);
            add("}");
        }
        for (const std::string& line : splitLines(process))
            add(line);
        std::string text;
        for (const std::string& line : lines)
            text += line + "\n";
        return text;
    }

    // Number of lines so far, so right after an add it is the 1-based line of that text.
    int current() const { return static_cast<int>(lines.size()); }

private:
    void add(const std::string& line) { lines.push_back(line); }
    // Splits at newlines and keeps empty lines in the middle, while a trailing newline adds no
    // empty part, so "a\n\nb\n" gives "a", "" and "b".
    static std::vector<std::string> splitLines(const std::string& text)
    {
        std::vector<std::string> parts;
        std::string part;
        for (char c : text) {
            if (c == '\n') {
                parts.push_back(part);
                part.clear();
            } else
                part += c;
        }
        if (!part.empty())
            parts.push_back(part);
        return parts;
    }

    Program& program;
    std::vector<std::string> lines;
};

}  // namespace randomfunctions

#endif
