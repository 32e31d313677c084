/*
 * Checks the defaults of AbstractBuilder through a subclass that only exposes its protected state.
 * Every model-building operation is expected to throw NotSupportedException. modelEnd,
 * requestQuit, the two name queries, the error-handler hook and the source position have defaults
 * that return normally. The type-prefix constants are pinned to single bit values, so combined
 * prefixes are formed with bitwise or and tested with a mask.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "modellang/builder.h"

using namespace KLOB;

namespace {

// Shows what the base keeps for its subclasses.
class InspectableBuilder : public AbstractBuilder
{
public:
    // Exposes the base's protected collector pointer, which stays nullptr until attachErrorHandler
    // stores one.
    ErrorCollector* collector() const { return errors; }
    // Returns a reference to the base's own span field, so the checks read exactly what
    // setSourcePosition stored, with no copy in between.
    const SourcePosition& span() const { return position; }
};

TEST(AbstractBuilder, RefusesEveryBuildingOperation)
{
    InspectableBuilder b;
    // Each entry pairs an operation's name with a call that uses arbitrary arguments. The lambdas
    // capture b by reference, so every call reaches the same builder, and the name is streamed
    // into the failure message so a failing entry can be identified.
    const std::vector<std::pair<const char*, std::function<void()>>> refused = {
        {"pushNamedType", [&] { b.pushNamedType(TpConst, "int", 0); }},
        {"pushStructType", [&] { b.pushStructType(TpNone, 1); }},
        {"addStructField", [&] { b.addStructField("f", 0); }},
        {"endFieldDeclaration", [&] { b.endFieldDeclaration(); }},
        {"declareTypeName", [&] { b.declareTypeName("T", 0); }},
        {"endTypeDeclaration", [&] { b.endTypeDeclaration(); }},
        {"declareVariable", [&] { b.declareVariable("x", 0, false); }},
        {"endVariableDeclaration", [&] { b.endVariableDeclaration(); }},
        {"buildInitialiserList", [&] { b.buildInitialiserList(2); }},
        {"nameInitialiserField", [&] { b.nameInitialiserField("f"); }},
        {"addProgressMeasure", [&] { b.addProgressMeasure(true); }},
        {"declareParameter", [&] { b.declareParameter("p", true, 0); }},
        {"endParameter", [&] { b.endParameter(); }},
        {"functionBegin", [&] { b.functionBegin("f", 0); }},
        {"functionEnd", [&] { b.functionEnd(); }},
        {"templateBegin", [&] { b.templateBegin("P", 0); }},
        {"templateEnd", [&] { b.templateEnd(); }},
        {"addLocation", [&] { b.addLocation("l", false); }},
        {"markCommitted", [&] { b.markCommitted("l"); }},
        {"markUrgent", [&] { b.markUrgent("l"); }},
        {"setInitialLocation", [&] { b.setInitialLocation("l"); }},
        {"addEdge", [&] { b.addEdge("a", "b"); }},
        {"edgeGuard", [&] { b.edgeGuard(); }},
        {"edgeSync", [&] { b.edgeSync(1); }},
        {"edgeUpdate", [&] { b.edgeUpdate(); }},
        {"openBlock", [&] { b.openBlock(); }},
        {"closeBlock", [&] { b.closeBlock(); }},
        {"addEmptyStatement", [&] { b.addEmptyStatement(); }},
        {"openFor", [&] { b.openFor(); }},
        {"closeFor", [&] { b.closeFor(); }},
        {"iterationBegin", [&] { b.iterationBegin("i"); }},
        {"iterationEnd", [&] { b.iterationEnd("i"); }},
        {"openWhile", [&] { b.openWhile(); }},
        {"closeWhile", [&] { b.closeWhile(); }},
        {"openDoWhile", [&] { b.openDoWhile(); }},
        {"closeDoWhile", [&] { b.closeDoWhile(); }},
        {"openIf", [&] { b.openIf(); }},
        {"openElse", [&] { b.openElse(); }},
        {"closeIf", [&] { b.closeIf(true); }},
        {"addBreakStatement", [&] { b.addBreakStatement(); }},
        {"addContinueStatement", [&] { b.addContinueStatement(); }},
        {"openSwitch", [&] { b.openSwitch(); }},
        {"closeSwitch", [&] { b.closeSwitch(); }},
        {"openCase", [&] { b.openCase(); }},
        {"closeCase", [&] { b.closeCase(); }},
        {"openDefault", [&] { b.openDefault(); }},
        {"closeDefault", [&] { b.closeDefault(); }},
        {"addExpressionStatement", [&] { b.addExpressionStatement(); }},
        {"addReturnStatement", [&] { b.addReturnStatement(false); }},
        {"pushFalse", [&] { b.pushFalse(); }},
        {"pushTrue", [&] { b.pushTrue(); }},
        {"pushIdentifier", [&] { b.pushIdentifier("x"); }},
        {"pushInteger", [&] { b.pushInteger(3); }},
        {"callBegin", [&] { b.callBegin("f"); }},
        {"callEnd", [&] { b.callEnd(0); }},
        {"callArgument", [&] { b.callArgument(0); }},
        {"makeIndex", [&] { b.makeIndex(); }},
        {"makePostIncrement", [&] { b.makePostIncrement(); }},
        {"makePreIncrement", [&] { b.makePreIncrement(); }},
        {"makePostDecrement", [&] { b.makePostDecrement(); }},
        {"makePreDecrement", [&] { b.makePreDecrement(); }},
        {"makeAssignment", [&] { b.makeAssignment(40); }},
        {"makeUnary", [&] { b.makeUnary(30); }},
        {"makeBinary", [&] { b.makeBinary(0); }},
        {"makeInlineIf", [&] { b.makeInlineIf(); }},
        {"makeComma", [&] { b.makeComma(); }},
        {"makeMemberAccess", [&] { b.makeMemberAccess("f"); }},
        {"pushDeadlock", [&] { b.pushDeadlock(); }},
        {"instanceBegin", [&] { b.instanceBegin("Q", "P"); }},
        {"instanceEnd", [&] { b.instanceEnd("Q", "P", 0); }},
        {"addSystemProcess", [&] { b.addSystemProcess("P"); }},
        {"addProperty", [&] { b.addProperty(60, 1); }},
        {"setBeforeUpdate", [&] { b.setBeforeUpdate(); }},
        {"setAfterUpdate", [&] { b.setAfterUpdate(); }},
        {"priorityFirst", [&] { b.priorityFirst("a"); }},
        {"priorityEqual", [&] { b.priorityEqual("a"); }},
        {"priorityHigher", [&] { b.priorityHigher("a"); }},
    };
    // EXPECT_THROW does not stop the loop on failure, so one run reports every operation that
    // fails to refuse, not just the first.
    for (const auto& [name, call] : refused)
        EXPECT_THROW(call(), NotSupportedException) << name;
}

TEST(AbstractBuilder, DefaultsThatDoNotRefuse)
{
    InspectableBuilder b;
    // A fresh builder has no collector, and its span starts with firstLine -1, the same "no
    // position" marker the diagnostics use.
    EXPECT_EQ(b.collector(), nullptr);
    EXPECT_EQ(b.span().firstLine, -1);
    // These four calls are expected to return normally, and the name queries answer false rather
    // than refusing, unlike every call in the test above.
    EXPECT_NO_THROW(b.modelEnd());
    EXPECT_NO_THROW(b.requestQuit());
    EXPECT_FALSE(b.isTypeName("int"));
    EXPECT_FALSE(b.isLocationName("l"));

    ErrorCollector collector;
    // The collector is stored by address, as the equality check shows, so it must outlive any use
    // the builder makes of it.
    b.attachErrorHandler(&collector);
    EXPECT_EQ(b.collector(), &collector);
    // The braces fill firstLine, firstColumn, lastLine and lastColumn in that order, as the four
    // checks below confirm.
    b.setSourcePosition(SourcePosition{2, 3, 4, 5});
    EXPECT_EQ(b.span().firstLine, 2);
    EXPECT_EQ(b.span().firstColumn, 3);
    EXPECT_EQ(b.span().lastLine, 4);
    EXPECT_EQ(b.span().lastColumn, 5);
}

TEST(AbstractBuilder, PrefixCodes)
{
    // TpNone is zero and the others are distinct bits 1, 2, 4 and 8, so TpUrgentBroadcast is 2 | 4
    // = 6 and any prefix set fits in one integer.
    EXPECT_EQ(TpNone, 0);
    EXPECT_EQ(TpConst, 1);
    EXPECT_EQ(TpUrgent, 2);
    EXPECT_EQ(TpBroadcast, 4);
    EXPECT_EQ(TpUrgentBroadcast, TpUrgent | TpBroadcast);
    EXPECT_EQ(TpMeta, 8);
}

}  // namespace
