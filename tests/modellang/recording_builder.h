// A builder that records every call with its arguments and the span last
// given to setSourcePosition, so tests can compare call traces.
#pragma once

#include <cstdint>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "modellang/builder.h"

namespace testing_support {

using KLOB::ErrorCollector;
using KLOB::SourcePosition;

// Overrides every operation; isTypeName answers from typeNames and setSourcePosition only stores
// the span that later calls carry.
class RecordingBuilder : public KLOB::ParserBuilder
{
public:
    // One recorded operation: text holds the name followed by each argument after a single blank,
    // and span holds the position current when the call was made.
    struct Call
    {
        std::string text;
        SourcePosition span;
    };

    // Kept in call order, so tests can index from either end, e.g. calls.back().
    std::vector<Call> calls;
    // isTypeName looks names up here by exact, case-sensitive match, so "Int" is not a type name.
    // The scanner tests insert longer names to have them scanned as T_TYPENAME.
    std::set<std::string> typeNames{"int", "bool", "chan", "clock", "void"};
    // Set by attachErrorHandler. Tests compare it with the collector they passed to the parse.
    ErrorCollector* errors = nullptr;
    // Counts calls to attachErrorHandler, which lets a test check that a parse attaches its
    // collector exactly once.
    int attachCount = 0;
    // The -1 span marks calls made before any setSourcePosition.
    SourcePosition position{-1, -1, -1, -1};
    // An operation whose name is listed here throws a TypeException.
    std::set<std::string> failing;

    // The calls joined by "; ", without their spans.
    std::string trace() const
    {
        std::string all;
        for (const Call& call : calls) {
            // Adds the separator only between entries, so an empty builder yields an empty string.
            if (!all.empty())
                all += "; ";
            all += call.text;
        }
        return all;
    }

    void attachErrorHandler(ErrorCollector* collector) override
    {
        errors = collector;
        ++attachCount;
    }
    // Only stores the span; it is copied into each Call logged after it, until the next call here.
    void setSourcePosition(const SourcePosition& span) override { position = span; }
    // std::set::count is 0 or 1, so the comparison turns it into a plain yes or no.
    bool isTypeName(const char* name) override { return typeNames.count(name) != 0; }

    void pushNamedType(int32_t prefix, const char* name, int32_t boundCount) override
    {
        log("pushNamedType", prefix, name, boundCount);
    }
    void pushStructType(int32_t prefix, int32_t fieldCount) override { log("pushStructType", prefix, fieldCount); }
    void addStructField(const char* name, int32_t dimensions) override { log("addStructField", name, dimensions); }
    void endFieldDeclaration() override { log("endFieldDeclaration"); }
    void declareTypeName(const char* name, int32_t dimensions) override { log("declareTypeName", name, dimensions); }
    void endTypeDeclaration() override { log("endTypeDeclaration"); }
    // hasInitialiser is written as 1 or 0, as in "declareVariable v 0 1".
    void declareVariable(const char* name, int32_t dimensions, bool hasInitialiser) override
    {
        log("declareVariable", name, dimensions, hasInitialiser);
    }
    void endVariableDeclaration() override { log("endVariableDeclaration"); }
    void buildInitialiserList(int32_t elementCount) override { log("buildInitialiserList", elementCount); }
    void nameInitialiserField(const char* name) override { log("nameInitialiserField", name); }
    void addProgressMeasure(bool hasGuard) override { log("addProgressMeasure", hasGuard); }
    void declareParameter(const char* name, bool reference, int32_t dimensions) override
    {
        log("declareParameter", name, reference, dimensions);
    }
    void endParameter() override { log("endParameter"); }
    void functionBegin(const char* name, int32_t parameterCount) override
    {
        log("functionBegin", name, parameterCount);
    }
    void functionEnd() override { log("functionEnd"); }
    void templateBegin(const char* name, int32_t parameterCount) override
    {
        log("templateBegin", name, parameterCount);
    }
    void templateEnd() override { log("templateEnd"); }
    void addLocation(const char* name, bool hasInvariant) override { log("addLocation", name, hasInvariant); }
    void markCommitted(const char* name) override { log("markCommitted", name); }
    void markUrgent(const char* name) override { log("markUrgent", name); }
    void setInitialLocation(const char* name) override { log("setInitialLocation", name); }
    void addEdge(const char* source, const char* target) override { log("addEdge", source, target); }
    void edgeGuard() override { log("edgeGuard"); }
    void edgeSync(int32_t direction) override { log("edgeSync", direction); }
    void edgeUpdate() override { log("edgeUpdate"); }
    void openBlock() override { log("openBlock"); }
    void closeBlock() override { log("closeBlock"); }
    void addEmptyStatement() override { log("addEmptyStatement"); }
    void openFor() override { log("openFor"); }
    void closeFor() override { log("closeFor"); }
    void iterationBegin(const char* name) override { log("iterationBegin", name); }
    void iterationEnd(const char* name) override { log("iterationEnd", name); }
    void openWhile() override { log("openWhile"); }
    void closeWhile() override { log("closeWhile"); }
    void openDoWhile() override { log("openDoWhile"); }
    void closeDoWhile() override { log("closeDoWhile"); }
    void openIf() override { log("openIf"); }
    void openElse() override { log("openElse"); }
    void closeIf(bool hasElse) override { log("closeIf", hasElse); }
    void addBreakStatement() override { log("addBreakStatement"); }
    void addContinueStatement() override { log("addContinueStatement"); }
    void openSwitch() override { log("openSwitch"); }
    void closeSwitch() override { log("closeSwitch"); }
    void openCase() override { log("openCase"); }
    void closeCase() override { log("closeCase"); }
    void openDefault() override { log("openDefault"); }
    void closeDefault() override { log("closeDefault"); }
    void addExpressionStatement() override { log("addExpressionStatement"); }
    void addReturnStatement(bool hasValue) override { log("addReturnStatement", hasValue); }
    void pushFalse() override { log("pushFalse"); }
    void pushTrue() override { log("pushTrue"); }
    void pushIdentifier(const char* name) override { log("pushIdentifier", name); }
    void pushInteger(int32_t value) override { log("pushInteger", value); }
    void callBegin(const char* name) override { log("callBegin", name); }
    void callEnd(int32_t argumentCount) override { log("callEnd", argumentCount); }
    void callArgument(int32_t index) override { log("callArgument", index); }
    void makeIndex() override { log("makeIndex"); }
    void makePostIncrement() override { log("makePostIncrement"); }
    void makePreIncrement() override { log("makePreIncrement"); }
    void makePostDecrement() override { log("makePostDecrement"); }
    void makePreDecrement() override { log("makePreDecrement"); }
    void makeAssignment(int32_t kind) override { log("makeAssignment", kind); }
    void makeUnary(int32_t kind) override { log("makeUnary", kind); }
    void makeBinary(int32_t kind) override { log("makeBinary", kind); }
    void makeInlineIf() override { log("makeInlineIf"); }
    void makeComma() override { log("makeComma"); }
    void makeMemberAccess(const char* name) override { log("makeMemberAccess", name); }
    void pushDeadlock() override { log("pushDeadlock"); }
    void instanceBegin(const char* name, const char* templateName) override
    {
        log("instanceBegin", name, templateName);
    }
    void instanceEnd(const char* name, const char* templateName, int32_t argumentCount) override
    {
        log("instanceEnd", name, templateName, argumentCount);
    }
    void addSystemProcess(const char* name) override { log("addSystemProcess", name); }
    void modelEnd() override { log("modelEnd"); }
    void requestQuit() override { log("requestQuit"); }
    // The line argument follows the property's line in the text: the second of two one-line
    // properties gives 2.
    void addProperty(int32_t kind, int32_t line) override { log("addProperty", kind, line); }
    void setBeforeUpdate() override { log("setBeforeUpdate"); }
    void setAfterUpdate() override { log("setAfterUpdate"); }
    void priorityFirst(const char* name) override { log("priorityFirst", name); }
    void priorityEqual(const char* name) override { log("priorityEqual", name); }
    void priorityHigher(const char* name) override { log("priorityHigher", name); }

private:
    // An empty name is written as two quote characters, so an empty name still takes its own place
    // in the trace.
    static void append(std::ostringstream& out, const char* text) { out << ' ' << (*text ? text : "\"\""); }
    // Integer arguments, such as counts, kinds and dimensions, are written in decimal.
    static void append(std::ostringstream& out, int32_t value) { out << ' ' << value; }
    // Bools are printed as 1 or 0, not as true or false, to match the trace strings in the tests.
    static void append(std::ostringstream& out, bool value) { out << ' ' << (value ? 1 : 0); }

    // The fold expression appends the arguments left to right, each through the append overload
    // that fits its type.
    template <typename... Args>
    void log(const char* operation, Args... args)
    {
        std::ostringstream out;
        out << operation;
        (append(out, args), ...);
        // Recorded before the failure check, so a call that throws is still in calls, with its
        // span.
        calls.push_back({out.str(), position});
        // The TypeException message is the operation name followed by " failed", e.g.
        // "pushIdentifier failed".
        if (failing.count(operation) != 0)
            throw KLOB::TypeException("%s failed", operation);
    }
};

}  // namespace testing_support
