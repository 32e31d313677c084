/*
 * Builds one random program from a seed and wraps it in a one-process model. The model's update
 * edge assigns the last function's call to r, and its guard edges, invariant and properties
 * compare pure calls with the values the Interpreter gives. Check::run generates, prints and loads
 * that model. It then checks the update, the pure reads and the impure refusals in that order,
 * stopping at the first difference. Each read starts from a fresh initial state that is held in
 * states until run ends, and Tally counts every comparison across seeds.
 */
#ifndef TESTS_MODEL_FUNCTIONCHECK_H
#define TESTS_MODEL_FUNCTIONCHECK_H

// One random program (randomfunctions.h) run by the interpreter of
// functioninterpreter.h and by the compiled system: through an edge update,
// guards, an invariant and properties.  Check::run describes the first
// difference; an empty answer means they agree.  The unit tests run a few
// thousand seeds, bench/functions_bench.cpp many more.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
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
#include "functioninterpreter.h"

namespace randomfunctions {

// ---- one program through both

struct Outcome
{
    // Set when the interpreter threw EvaluationError; message then holds its text, which must
    // match the compiled exception word for word.
    bool failed = false;
    std::string message;
    // The call's result; stays 0 when the call failed.
    int32_t value = 0;
    // Every non-constant global leaf by name, taken even after a failure, so it holds the values
    // at the point of the error.
    std::vector<std::pair<std::string, int32_t>> globals;
};

// A new Interpreter per call, so globals start from their initial values each time; line is the
// caller's line, the one error messages name.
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

// The counts of what was compared, over many programs.
struct Tally
{
    // One per program whose model loaded.
    int programs = 0;
    int updates = 0;
    // Updates whose compiled run threw, whether or not the interpreter failed too.
    int updateErrors = 0;
    int guards = 0;
    int invariants = 0;
    int properties = 0;
    // One per impure call checked for refusal as a property.
    int refusals = 0;
};

class Check
{
public:
    // tally is held by reference and must outlive the Check.
    Check(uint32_t seed, Tally& tally) : seed(seed), tally(tally) {}

    // Empty when the compiled system agrees with the interpreter.
    std::string run()
    {
        Generator generator(seed);
        program = generator.generate();
        Printer printer(program);
        Effects effects(program);
        // The last function is the one the update edge calls; every function, void ones included,
        // gets an outside call below.
        const int main = static_cast<int>(program.functions.size()) - 1;
        std::vector<ExprPtr> calls;
        for (size_t f = 0; f < program.functions.size(); ++f) {
            auto call = std::make_shared<Expr>();
            call->op = Expr::Call;
            call->callee = static_cast<int>(f);
            // outsideArguments fills refs for reference parameters and returns the value
            // arguments.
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
        // Counted from first, the line of "process T() {": first + 1 is the state line carrying
        // the invariant, first + 2 "init s0;", first + 3 the update edge.
        const int invariantLine = first + 1;
        const int updateLine = first + 3;
        for (int f : pure)
            outcomes[static_cast<size_t>(f)] = interpret(program, calls[static_cast<size_t>(f)], 1);
        auto comparison = [&](int f) {
            const Outcome& o = outcomes[static_cast<size_t>(f)];
            // A failed call is compared with 0 so the text still loads; the failure itself is
            // checked through a disabled guard and matching error messages.
            return printer.expr(calls[static_cast<size_t>(f)]) + " == " + literal(o.failed ? 0 : o.value);
        };
        std::string process = "process T() {\n";
        // Only the first pure call becomes the invariant, read later from locations[2]; with no
        // pure call it is the constant 1.
        process += "state s0, s1, s2 { " + (pure.empty() ? std::string("1") : comparison(pure[0])) + " };\n";
        process += "init s0;\n";
        // Transition 0, the only writing edge, assigns main's result to r.
        process += "trans s0 -> s1 { assign r = " + printer.expr(calls[static_cast<size_t>(main)]) + "; }";
        for (int f : pure)
            process += ",\n s0 -> s2 { guard " + comparison(f) + "; }";
        process += ";\n}\nsystem T;\n";
        std::string text = printer.print(process);
        // Kept for text(), which the test prints with a failure.
        context = text;

        // Tables left from the previous program are cleared first; model, builder and system stay
        // members because the states and formulas below use them.
        clearModelTables();
        model = std::make_unique<KLOB::TimedAutomataSystem>();
        KLOB::ErrorCollector errors;
        // A refused model ends the check before tally.programs is counted.
        if (!KLOB::loadModelText(text.c_str(), &errors, model.get(), true) || errors.hasErrors())
            return "the model is refused: " + messages(errors);
        builder = ObjectHandle<CommonBuilder>(new CommonBuilder(model.get()));
        system = builder->build();
        ++tally.programs;

        // Each later check runs only while failure is still empty.
        std::string failure = update(calls[static_cast<size_t>(main)], updateLine);
        for (size_t k = 0; failure.empty() && k < pure.size(); ++k)
            failure = readPure(calls[static_cast<size_t>(pure[k])], outcomes[static_cast<size_t>(pure[k])],
                               comparison(pure[k]), k, k == 0 ? invariantLine : 0);
        for (size_t k = 0; failure.empty() && k < impure.size(); ++k)
            failure = refused(printer.expr(calls[static_cast<size_t>(impure[k])]), k == 0 && seed % 4 == 0, text);
        // Releases every state fresh() made during this run.
        states.clear();
        return failure;
    }

    const std::string& text() const { return context; }

private:
    // Joins diagnostics as "line: message | " for failure texts.
    static std::string messages(const KLOB::ErrorCollector& errors)
    {
        std::string all;
        for (const KLOB::Diagnostic& d : errors.getErrors())
            all += std::to_string(d.position.firstLine) + ": " + d.message + " | ";
        return all;
    }

    struct Released
    {
        // States are handed back through release() rather than deleted.
        void operator()(GlobalState* s) const { s->release(); }
    };
    // Each read gets its own initial state; states keeps ownership until run ends.
    GlobalState* fresh()
    {
        states.emplace_back(system->getInitialState());
        return states.back().get();
    }

    // The interpreter writes r only when the call returns normally. When both sides fail, the
    // messages must match exactly. When both succeed, every global leaf the interpreter reports,
    // such as g[1] or g.a, must exist by name among the integer variables and hold the same value.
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
            // Counted before the outcome is compared.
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
            // A negative position means the compiled system has no integer with that name.
            if (position < 0)
                return "no variable " + name;
            if (state->getIntegers()[position] != value)
                return "after the update " + name + " is " + std::to_string(state->getIntegers()[position]) +
                       ", expected " + std::to_string(value);
        }
        return std::string();
    }

    // For the pure call on edge k + 1: the guard must be enabled exactly when the interpreter ran
    // without error, and it must leave every integer unchanged. For k == 0 the invariant must
    // agree. Last, E<> comparison must load, and the bare comparison compiled as a formula must
    // agree.
    std::string readPure(const ExprPtr& call, const Outcome& expected, const std::string& comparison, size_t edge,
                         int invariantLine)
    {
        GlobalState* state = fresh();
        // A snapshot of every integer, so a guard that writes is caught.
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
        // The property is only checked for load errors; the value comes from the expression
        // compiled below.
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

    // Evaluates f on a fresh state. An expected failure must come back as CannotEvaluateExpression
    // with the same message; otherwise f must not throw and must hold, since its literal is the
    // interpreter's value.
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

    // The property E<> call == 0 must be refused, with first error exactly "Property must be side
    // effect free". With asGuard, the same comparison becomes a guard on the update edge of a copy
    // of text, and some diagnostic of that load must read "Guard must be side effect free"; the
    // load's return value is ignored.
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
        // The anchor occurs once, on the update edge, so the guard lands before its assign.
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
    // Released through Released, then cleared at the end of run.
    std::vector<std::unique_ptr<GlobalState, Released>> states;
};

}  // namespace randomfunctions

#endif
