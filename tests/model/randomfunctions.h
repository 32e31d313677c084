#ifndef TESTS_MODEL_RANDOMFUNCTIONS_H
#define TESTS_MODEL_RANDOMFUNCTIONS_H

// Random model functions and an interpreter of their own, independent of
// the compiler: bodies with loops, early returns, nested calls, reference
// and value parameters, arrays and records, compound assignments on int
// and bool and constants at the 32-bit limits.  checkProgram(seed) builds
// one program, runs it here and through the compiled system (an update, a
// guard, an invariant and a property) and describes the first difference;
// an empty answer means they agree.  The unit tests run a few thousand
// seeds, the benchmark many more.

#include <climits>
#include <cstdint>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "modellang/diagnostics.h"
#include "modellang/loader.h"
#include "modellang/system.h"
#include "model/commonbuilder.h"
#include "model/errors.h"
#include "model/location.h"
#include "model/process.h"
#include "model/propertybuilder.h"
#include "model/system.h"
#include "model/tables.h"
#include "model/transition.h"

namespace randomfunctions {

// W: the full int range; N: int[-100,100]; B: bool; R: a record
// { W a; bool b; int[-100,100] c; }; A: an array of three W.
enum class Kind { W, N, B, R, A };

struct Var
{
    std::string name;
    Kind kind;
    bool global;
    // A reference parameter (W &p, R &q, and every array parameter).
    bool reference;
    bool constant;
    int32_t value = 0;
};

struct Expr;
using ExprPtr = std::shared_ptr<Expr>;

// A variable, an element of an array or a field of a record.
struct LValue
{
    int var = -1;
    ExprPtr index;  // for an array
    int field = -1; // for a record: 0 a, 1 b, 2 c
};

struct Expr
{
    enum Op { Literal, Read, Unary, Binary, Ternary, Call, RecordCompare, Assign, Compound, Increment };
    Op op = Literal;
    int32_t value = 0;
    std::string text;       // operator, or the name of a constant
    LValue target;          // Read, Assign, Compound, Increment
    LValue other;           // RecordCompare: the right record
    bool recordAssign = false;
    int callee = -1;
    std::vector<ExprPtr> kids;  // operands; the arguments of a call
    std::vector<LValue> refs;   // the arguments of a call that are left values
};

struct Stmt;
using StmtPtr = std::shared_ptr<Stmt>;

struct Stmt
{
    enum Op { Expression, If, For, While, DoWhile, Iterate, Return, Block };
    Op op = Expression;
    ExprPtr expr;   // the statement's expression, the condition, the returned value
    ExprPtr init;   // For: counter = 0
    ExprPtr step;   // For: counter++
    std::vector<StmtPtr> body;
    std::vector<StmtPtr> otherwise;
    int loopVar = -1;
    int32_t lower = 0;
    int32_t upper = 0;
    std::vector<int> locals;              // Block: declared first
    std::vector<ExprPtr> initialisers;    // one per local, may be empty
    int line = 0;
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
    std::vector<int> parameters;
    StmtPtr body;
};

struct Program
{
    std::vector<Var> vars;
    std::vector<Function> functions;
    std::vector<int> globals;
};

// ---- storage of the interpreter: one node per cell or compound

struct Node
{
    std::string name;
    int64_t lower = INT32_MIN;
    int64_t upper = INT32_MAX;
    bool boolean = false;
    std::vector<int> kids;
    int32_t value = 0;
};

struct EvaluationError
{
    std::string message;
};

inline int32_t wrap(int64_t v)
{
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
}

inline std::string literal(int32_t v)
{
    if (v == INT32_MIN)
        return "(-2147483647 - 1)";
    if (v < 0)
        return "(" + std::to_string(v) + ")";
    return std::to_string(v);
}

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

    int pick(int n) { return static_cast<int>(random() % static_cast<uint32_t>(n)); }

private:
    void addGlobal(const char* name, Kind kind, bool constant, int32_t value)
    {
        Var v{name, kind, true, false, constant, value};
        program.globals.push_back(static_cast<int>(program.vars.size()));
        program.vars.push_back(v);
    }

    int32_t pickValue(Kind kind)
    {
        static const int32_t pool[] = {0,     1,          -1,         2,           3,         7,         100,
                                       -100,  INT32_MAX,  INT32_MIN,  INT32_MAX - 1, 65536,   31,        32,
                                       33,    -2147483000, 1000000000, -99,         46341,     -7};
        if (kind == Kind::N)
            return static_cast<int32_t>(pick(201)) - 100;
        if (kind == Kind::B)
            return pick(2);
        return pool[pick(sizeof pool / sizeof pool[0])];
    }

    int addLocal(const std::string& name, Kind kind, bool reference = false)
    {
        program.vars.push_back(Var{name, kind, false, reference, false, 0});
        scope.push_back(static_cast<int>(program.vars.size()) - 1);
        return static_cast<int>(program.vars.size()) - 1;
    }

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
        made.body = block(0, true);
        pureMode = false;
        if (!made.isVoid && pick(4) != 0) {
            auto ret = std::make_shared<Stmt>();
            ret->op = Stmt::Return;
            ret->expr = intExpr(2);
            made.body->body.push_back(ret);
        }
    }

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
        const int statements = 1 + pick(top ? 5 : 3);
        for (int k = 0; k < statements; ++k)
            b->body.push_back(statement(depth));
        scope.resize(mark);
        return b;
    }

    StmtPtr statement(int depth)
    {
        auto s = std::make_shared<Stmt>();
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
        const int choice = pick(depth <= 0 ? 3 : 14);
        if (choice == 0) {
            static const int32_t pool[] = {0, 1, -1, 2, 3, 5, 31, 32, 100, -100, INT32_MAX, INT32_MIN, 65535, 46341};
            return lit(pool[pick(sizeof pool / sizeof pool[0])]);
        }
        if (choice <= 2) {
            static const Kind kinds[] = {Kind::W, Kind::W, Kind::N, Kind::B};
            LValue target;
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
        static const char* const ops[] = {"+", "-", "*", "/",  "%",  "&",  "|",  "^",  "<<", ">>", "<?",
                                          ">?", "<", "<=", "==", "!=", ">=", ">", "&&", "||", "+",  "-"};
        std::string op = ops[pick(sizeof ops / sizeof ops[0])];
        ExprPtr right = intExpr(depth - 1);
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
                e->other.var = sources[static_cast<size_t>(pick(static_cast<int>(sources.size())))];
                return e;
            }
        }
        static const Kind kinds[] = {Kind::W, Kind::W, Kind::N, Kind::B};
        Kind kind = kinds[pick(4)];
        if (!scalarTarget(kind, true, e->target)) {
            kind = Kind::W;
            scalarTarget(kind, true, e->target);
        }
        if (choice <= 4) {
            e->op = Expr::Assign;
            e->kids = {intExpr(2)};
        } else if (choice <= 7 || kind == Kind::B) {
            static const char* const ops[] = {"+=", "-=", "+=", "-=", "*=", "/=", "%=",
                                              "&=", "|=", "^=", "<<=", ">>="};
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

    std::mt19937 random;
    Program program;
    std::vector<int> scope;
    std::set<int> counters;
    int current = -1;
    int localCount = 0;
    bool sideEffects = true;
    bool pureMode = false;
};

// ---- printing: every statement starts a line of its own, and its line
// number is recorded for the interpreter's messages

class Printer
{
public:
    explicit Printer(Program& program) : program(program) {}

    std::string lvalue(const LValue& l)
    {
        std::string text = program.vars[static_cast<size_t>(l.var)].name;
        if (l.index)
            text += "[" + expr(l.index) + "]";
        if (l.field >= 0)
            text += std::string(".") + "abc"[l.field];
        return text;
    }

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

    void declare(int v, const ExprPtr& init, std::string prefix, int& line)
    {
        const Var& var = program.vars[static_cast<size_t>(v)];
        std::string text = prefix + typeName(var.kind) + " " + var.name + (var.kind == Kind::A ? "[3]" : "");
        if (init)
            text += " = " + expr(init);
        add(text + ";");
        line = current();
    }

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
            add("for (" + k + " = 0; " + k + " < " + std::to_string(s->upper) + "; " + k + "++) {");
            s->line = current();
            for (const StmtPtr& b : s->body)
                statement(b);
            add("}");
            break;
        }
        case Stmt::While: {
            const std::string k = program.vars[static_cast<size_t>(s->loopVar)].name;
            add("while (" + k + " < " + std::to_string(s->upper) + ") {");
            s->line = current();
            for (const StmtPtr& b : s->body)
                statement(b);
            add("}");
            break;
        }
        case Stmt::DoWhile: {
            const std::string k = program.vars[static_cast<size_t>(s->loopVar)].name;
            add("do {");
            for (const StmtPtr& b : s->body)
                statement(b);
            add("} while (" + k + " < " + std::to_string(s->upper) + ");");
            s->line = current();
            break;
        }
        case Stmt::Iterate:
            add("for (" + program.vars[static_cast<size_t>(s->loopVar)].name + " : int[" +
                std::to_string(s->lower) + "," + std::to_string(s->upper) + "]) {");
            s->line = current();
            for (const StmtPtr& b : s->body)
                statement(b);
            add("}");
            break;
        case Stmt::Block:
            add("{");
            block(s);
            add("}");
            break;
        }
    }

    // The locals and statements of a block, without its braces.
    void block(const StmtPtr& s)
    {
        s->initialiserLines.assign(s->locals.size(), 0);
        for (size_t k = 0; k < s->locals.size(); ++k)
            declare(s->locals[k], s->initialisers[k], "", s->initialiserLines[k]);
        for (const StmtPtr& k : s->body)
            statement(k);
    }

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

    int current() const { return static_cast<int>(lines.size()); }

private:
    void add(const std::string& line) { lines.push_back(line); }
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

// ---- the interpreter: every variable of a function is one cell of its
// own for the whole run, as in the compiled system; locals start afresh at
// each entry of their block

class Interpreter
{
public:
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
                const int32_t init[] = {v.value, 2, wrap(int64_t(v.value) - 1)};
                for (int k = 0; k < 3; ++k)
                    nodes[static_cast<size_t>(n.kids[static_cast<size_t>(k)])].value = init[k];
            } else if (v.kind == Kind::R) {
                const bool first = v.name == "g0";
                const int32_t init[] = {first ? 5 : v.value, first ? 1 : 0, first ? -3 : 99};
                for (int k = 0; k < 3; ++k)
                    nodes[static_cast<size_t>(nodes[static_cast<size_t>(roots[static_cast<size_t>(g)])]
                                                  .kids[static_cast<size_t>(k)])]
                        .value = init[k];
            } else
                n.value = v.value;
        }
    }

    // The value of a call from outside (line: the line of the caller).
    int32_t call(int callee, const std::vector<ExprPtr>& args, const std::vector<LValue>& refs, int atLine)
    {
        line = atLine;
        steps = 0;
        return invoke(callee, args, refs);
    }

    // The values of the globals, cell by cell, with their names.
    std::vector<std::pair<std::string, int32_t>> globals() const
    {
        std::vector<std::pair<std::string, int32_t>> cells;
        for (int g : program.globals) {
            if (program.vars[static_cast<size_t>(g)].constant)
                continue;
            collect(roots[static_cast<size_t>(g)], cells);
        }
        return cells;
    }

    void assignGlobal(const std::string& name, int32_t value)
    {
        for (Node& n : nodes)
            if (n.name == name && n.kids.empty())
                n.value = value;
    }

private:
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

    [[noreturn]] void failOn(const char* what, const Node& n) const
    {
        throw EvaluationError{std::string(what) + " on variable " + n.name + " at line " + std::to_string(line) +
                              " is out of range"};
    }

    void store(int node, int64_t value)
    {
        Node& n = nodes[static_cast<size_t>(node)];
        if (value < n.lower || value > n.upper)
            throw EvaluationError{"Assignment to variable " + n.name + " at line " + std::to_string(line) +
                                  " is out of range"};
        n.value = static_cast<int32_t>(value);
    }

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
            return (a == INT32_MIN && b == -1) ? INT32_MIN : a / b;
        }
        if (op == "%" || op == "%=") {
            if (b == 0)
                fail("Division by zero");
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
            return static_cast<int32_t>(static_cast<uint32_t>(a) << (b & 31));
        }
        if (op == ">>" || op == ">>=") {
            if (b < 0)
                fail("Right shift count is negative");
            return a >> (b & 31);
        }
        if (op == "*=")
            return wrap(int64_t(a) * b);
        if (op == "<?")
            return a < b ? a : b;
        if (op == ">?")
            return a > b ? a : b;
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
        if (++steps > 1000000)
            throw EvaluationError{"too long"};
        switch (e->op) {
        case Expr::Literal:
            return e->value;
        case Expr::Read: {
            if (!e->text.empty())
                return program.vars[static_cast<size_t>(e->target.var)].value;
            return nodes[static_cast<size_t>(address(e->target))].value;
        }
        case Expr::Unary: {
            int32_t a = value(e->kids[0]);
            return e->text == "-" ? wrap(-int64_t(a)) : (a == 0 ? 1 : 0);
        }
        case Expr::Binary: {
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
            if (e->recordAssign) {
                copyCells(target, address(e->other));
                return 0;
            }
            int32_t v = value(e->kids[0]);
            if (nodes[static_cast<size_t>(target)].boolean)
                v = v != 0;
            store(target, v);
            return nodes[static_cast<size_t>(target)].value;
        }
        case Expr::Compound: {
            int target = address(e->target);
            Node* n = &nodes[static_cast<size_t>(target)];
            if (e->text == "+=" || e->text == "-=") {
                // The right side first, then the target is read.
                int32_t d = value(e->kids[0]);
                if (e->text == "-=")
                    d = wrap(-int64_t(d));
                n = &nodes[static_cast<size_t>(target)];
                int32_t sum = wrap(int64_t(n->value) + d);
                if (n->boolean) {
                    n->value = sum != 0;
                    return n->value;
                }
                if (sum < n->lower || sum > n->upper)
                    failOn("Increment", *n);
                n->value = sum;
                return sum;
            }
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
            if (p.reference)
                words.push_back(address(refs[k]));
            else if (p.kind == Kind::R) {
                leaves(address(refs[k]), copy);
                words.push_back(0);
            } else {
                int32_t v = value(args[k]);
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
                storeLeaves(cell, records[k], at);
            } else
                store(cell, words[k]);
        }
        const int saved = line;
        const Kind savedResult = currentResult;
        currentResult = f.isVoid ? Kind::W : f.result;
        result = 0;
        returned = false;
        execute(f.body);
        int32_t r = returned ? result : 0;
        returned = false;
        line = saved;
        currentResult = savedResult;
        return r;
    }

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
        if (returned)
            return;
        switch (s->op) {
        case Stmt::Expression:
            line = s->line;
            value(s->expr);
            return;
        case Stmt::Return:
            if (s->expr) {
                line = s->line;
                result = value(s->expr);
            } else
                result = 0;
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
            Node& counter = nodes[static_cast<size_t>(roots[static_cast<size_t>(s->loopVar)])];
            if (s->op == Stmt::For) {
                line = s->line;
                store(roots[static_cast<size_t>(s->loopVar)], 0);
            }
            for (;;) {
                if (s->op != Stmt::DoWhile) {
                    line = s->line;
                    if (!(counter.value < s->upper))
                        break;
                }
                for (const StmtPtr& k : s->body)
                    execute(k);
                if (returned)
                    return;
                if (s->op == Stmt::For) {
                    line = s->line;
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
    explicit Effects(const Program& program) : program(program)
    {
        for (size_t f = 0; f < program.functions.size(); ++f)
            writesGlobals.push_back(statement(program.functions[f].body));
    }

    bool expression(const ExprPtr& e) const
    {
        if (!e)
            return false;
        for (const ExprPtr& k : e->kids)
            if (expression(k))
                return true;
        if (inLValue(e->target) || inLValue(e->other))
            return true;
        for (const LValue& r : e->refs)
            if (inLValue(r))
                return true;
        switch (e->op) {
        case Expr::Assign:
        case Expr::Compound:
        case Expr::Increment:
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
    bool inLValue(const LValue& l) const { return l.var >= 0 && expression(l.index); }
    bool global(int var) const { return var >= 0 && program.vars[static_cast<size_t>(var)].global; }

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

// ---- one program through both

struct Outcome
{
    bool failed = false;
    std::string message;
    int32_t value = 0;
    std::vector<std::pair<std::string, int32_t>> globals;
};

inline Outcome interpret(const Program& program, const ExprPtr& call, int line)
{
    Interpreter interpreter(program);
    Outcome outcome;
    try {
        outcome.value = interpreter.call(call->callee, call->kids, call->refs, line);
    } catch (const EvaluationError& e) {
        outcome.failed = true;
        outcome.message = e.message;
    }
    outcome.globals = interpreter.globals();
    return outcome;
}

inline void clearTables()
{
    ClockInfo::clear();
    ClockInfo::tauClock = -1;
    ChannelInfo::clear();
    VariableInfo::integers().clear();
    VariableInfo::metas().clear();
}

// The counts of what was compared, over many programs.
struct Tally
{
    int programs = 0;
    int updates = 0;
    int updateErrors = 0;
    int guards = 0;
    int invariants = 0;
    int properties = 0;
    int refusals = 0;
};

class Check
{
public:
    Check(uint32_t seed, Tally& tally) : seed(seed), tally(tally) {}

    // Empty when the compiled system agrees with the interpreter.
    std::string run()
    {
        Generator generator(seed);
        program = generator.generate();
        Printer printer(program);
        Effects effects(program);
        const int main = static_cast<int>(program.functions.size()) - 1;
        std::vector<ExprPtr> calls;
        for (size_t f = 0; f < program.functions.size(); ++f) {
            auto call = std::make_shared<Expr>();
            call->op = Expr::Call;
            call->callee = static_cast<int>(f);
            call->kids = generator.outsideArguments(call->callee, call->refs);
            calls.push_back(call);
        }
        // The lines of the process follow the declarations.
        std::string declarations = printer.print("");
        const int first = printer.current() + 1;
        std::vector<int> pure;
        std::vector<int> impure;
        for (int f = 0; f <= main; ++f) {
            if (program.functions[static_cast<size_t>(f)].isVoid)
                continue;
            (effects.expression(calls[static_cast<size_t>(f)]) ? impure : pure).push_back(f);
        }
        // Pure calls are read through guards, an invariant and properties,
        // with the values the interpreter gives them.
        std::vector<Outcome> outcomes(program.functions.size());
        const int invariantLine = first + 1;
        const int updateLine = first + 3;
        for (int f : pure)
            outcomes[static_cast<size_t>(f)] = interpret(program, calls[static_cast<size_t>(f)], 1);
        auto comparison = [&](int f) {
            const Outcome& o = outcomes[static_cast<size_t>(f)];
            return printer.expr(calls[static_cast<size_t>(f)]) + " == " + literal(o.failed ? 0 : o.value);
        };
        std::string process = "process T() {\n";
        process += "state s0, s1, s2 { " + (pure.empty() ? std::string("1") : comparison(pure[0])) + " };\n";
        process += "init s0;\n";
        process += "trans s0 -> s1 { assign r = " + printer.expr(calls[static_cast<size_t>(main)]) + "; }";
        for (int f : pure)
            process += ",\n s0 -> s2 { guard " + comparison(f) + "; }";
        process += ";\n}\nsystem T;\n";
        std::string text = printer.print(process);
        context = text;

        clearTables();
        model = std::make_unique<KLOB::TimedAutomataSystem>();
        KLOB::ErrorCollector errors;
        if (!KLOB::loadModelText(text.c_str(), &errors, model.get(), true) || errors.hasErrors())
            return "the model is refused: " + messages(errors);
        builder = ObjectHandle<CommonBuilder>(new CommonBuilder(model.get()));
        system = builder->build();
        ++tally.programs;

        std::string failure = update(calls[static_cast<size_t>(main)], updateLine);
        for (size_t k = 0; failure.empty() && k < pure.size(); ++k)
            failure = readPure(calls[static_cast<size_t>(pure[k])], outcomes[static_cast<size_t>(pure[k])],
                               comparison(pure[k]), k, k == 0 ? invariantLine : 0);
        for (size_t k = 0; failure.empty() && k < impure.size(); ++k)
            failure = refused(printer.expr(calls[static_cast<size_t>(impure[k])]), k == 0 && seed % 4 == 0, text);
        states.clear();
        return failure;
    }

    const std::string& text() const { return context; }

private:
    static std::string messages(const KLOB::ErrorCollector& errors)
    {
        std::string all;
        for (const KLOB::Diagnostic& d : errors.getErrors())
            all += std::to_string(d.position.firstLine) + ": " + d.message + " | ";
        return all;
    }

    struct Released
    {
        void operator()(GlobalState* s) const { s->release(); }
    };
    GlobalState* fresh()
    {
        states.emplace_back(system->getInitialState());
        return states.back().get();
    }

    std::string update(const ExprPtr& call, int line)
    {
        Interpreter interpreter(program);
        Outcome expected;
        try {
            int32_t v = interpreter.call(call->callee, call->kids, call->refs, line);
            interpreter.assignGlobal("r", v);
        } catch (const EvaluationError& e) {
            expected.failed = true;
            expected.message = e.message;
        }
        expected.globals = interpreter.globals();
        GlobalState* state = fresh();
        ++tally.updates;
        try {
            system->getProcess(0)->getTransitions()[0]->applyUpdate(state);
        } catch (const CannotEvaluateExpression& e) {
            ++tally.updateErrors;
            if (!expected.failed)
                return std::string("the update fails: ") + e.what();
            if (expected.message != e.what())
                return "the update fails with \"" + std::string(e.what()) + "\", expected \"" + expected.message + "\"";
            return std::string();
        }
        if (expected.failed)
            return "the update runs, expected \"" + expected.message + "\"";
        for (const auto& [name, value] : expected.globals) {
            int position = VariableInfo::integers().find(name);
            if (position < 0)
                return "no variable " + name;
            if (state->getIntegers()[position] != value)
                return "after the update " + name + " is " + std::to_string(state->getIntegers()[position]) +
                       ", expected " + std::to_string(value);
        }
        return std::string();
    }

    std::string readPure(const ExprPtr& call, const Outcome& expected, const std::string& comparison, size_t edge,
                         int invariantLine)
    {
        GlobalState* state = fresh();
        std::vector<int32_t> before(state->getIntegers(), state->getIntegers() + VariableInfo::integers().size());
        ++tally.guards;
        const Transition& guarded = *system->getProcess(0)->getTransitions()[edge + 1];
        if (guarded.isEnabled(state) != !expected.failed)
            return "the guard " + comparison + " is " + (expected.failed ? "enabled" : "disabled");
        for (size_t k = 0; k < before.size(); ++k)
            if (state->getIntegers()[k] != before[k])
                return "the guard " + comparison + " changes " + VariableInfo::integers().at(static_cast<int>(k)).name;
        if (invariantLine > 0) {
            ++tally.invariants;
            // Read at the invariant's line, for the messages.
            std::string failure = formula(system->getProcess(0)->locations[2]->invariant,
                                          interpret(program, call, invariantLine), "the invariant " + comparison);
            if (!failure.empty())
                return failure;
        }
        ++tally.properties;
        ObjectHandle<PropertyBuilder> properties(new PropertyBuilder(builder));
        std::string property = "E<> " + comparison;
        properties->readText(property.c_str());
        if (properties->hasErrors())
            return "the property " + property + " is refused: " + messages(properties->getErrors());
        KLOB::ErrorCollector errors;
        KLOB::ExpressionHandle e = KLOB::loadExpression(comparison.c_str(), &errors, model.get(), true);
        if (errors.hasErrors() || e.empty())
            return "the expression " + comparison + " is refused: " + messages(errors);
        return formula(builder->compileFormula(e), expected, "the property " + property);
    }

    std::string formula(const TCTLHandle& f, const Outcome& expected, const std::string& what)
    {
        const std::string& message = expected.message;
        try {
            bool holds = f->evaluate(fresh());
            if (expected.failed)
                return what + " holds or fails without an error, expected \"" + message + "\"";
            if (!holds)
                return what + " does not hold";
        } catch (const CannotEvaluateExpression& e) {
            if (!expected.failed)
                return what + " fails: " + e.what();
            if (message != e.what())
                return what + " fails with \"" + std::string(e.what()) + "\", expected \"" + message + "\"";
        }
        return std::string();
    }

    std::string refused(const std::string& call, bool asGuard, const std::string& text)
    {
        ++tally.refusals;
        ObjectHandle<PropertyBuilder> properties(new PropertyBuilder(builder));
        std::string property = "E<> " + call + " == 0";
        properties->readText(property.c_str());
        if (!properties->hasErrors() ||
            properties->getErrors().getErrors().front().message != "Property must be side effect free")
            return "the property " + property + " is not refused as a side effect";
        if (!asGuard)
            return std::string();
        // The same call as a guard: the type checker refuses it.
        std::string guarded = text;
        std::string anchor = "trans s0 -> s1 {";
        guarded.replace(guarded.find(anchor), anchor.size(), "trans s0 -> s1 { guard " + call + " == 0;");
        auto other = std::make_unique<KLOB::TimedAutomataSystem>();
        KLOB::ErrorCollector errors;
        KLOB::loadModelText(guarded.c_str(), &errors, other.get(), true);
        for (const KLOB::Diagnostic& d : errors.getErrors())
            if (d.message == "Guard must be side effect free")
                return std::string();
        return "the guard " + call + " == 0 is not refused: " + messages(errors);
    }

    uint32_t seed;
    Tally& tally;
    Program program;
    std::string context;
    std::unique_ptr<KLOB::TimedAutomataSystem> model;
    ObjectHandle<CommonBuilder> builder;
    ObjectHandle<System> system;
    std::vector<std::unique_ptr<GlobalState, Released>> states;
};

}  // namespace randomfunctions

#endif
