/*
 * Checks ContextVisitor, which tracks an XPath-style location while a timed automata system is
 * walked. It attaches that path, together with the expression's source position, to each error and
 * warning it sends to an ErrorCollector. PathRecorder overrides the per-element hooks, points the
 * context at the relevant label and records getPath after each, so the recorded list mirrors the
 * order of the walk. Other tests check that a report copies the path current at report time, that
 * reports vanish without a collector, and that the visitor registers itself as the collector's
 * path provider and clears that on destruction only while it is still the registered one.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modellang/contextvisitor.h"
#include "modellang/system.h"

using namespace KLOB;

namespace {
// Points at each element the walk reaches and writes the path down.
class PathRecorder : public ContextVisitor
{
public:
    // With nullptr the visitor has nowhere to send reports, but path tracking still works, which
    // is all the walk test needs.
    explicit PathRecorder(ErrorCollector* errors) : ContextVisitor(errors) {}
    void visitVariableDecl(VariableDecl&) override
    {
        // The same call yields /nta/declaration outside any template and
        // /nta/template[n]/declaration inside one, as the expected list shows.
        pointAtDeclaration();
        paths.push_back(getPath());
    }
    void visitLocationDecl(LocationDecl& location) override
    {
        // Locations are numbered from 1 within their template in the order they were added, giving
        // location[1] and location[2].
        pointAtInvariant(location);
        paths.push_back(getPath());
    }
    void visitEdgeDecl(EdgeDecl& edge) override
    {
        // Each edge yields three paths under one transition index, one per label kind: guard,
        // synchronisation and assignment.
        pointAtGuard(edge);
        paths.push_back(getPath());
        pointAtSync(edge);
        paths.push_back(getPath());
        pointAtUpdate(edge);
        paths.push_back(getPath());
    }
    void visitInstanceDecl(InstanceDecl&) override
    {
        pointAtParameters();
        // Records currentTemplate instead of a path. It is -1 here, which shows the instance is
        // visited after the last template has ended.
        paths.push_back("no template: " + std::to_string(currentTemplate));
    }
    void visitProcessDecl(ProcessDecl&) override
    {
        // Process declarations come last in the walk. With no template current, both the
        // instantiation and the declaration paths sit directly under /nta.
        pointAtInstantiation();
        paths.push_back(getPath());
        pointAtDeclaration();
        paths.push_back(getPath());
    }
    bool visitTemplateBegin(TemplateDecl& templ) override
    {
        // The base call is what makes the template current. Without it, the parameter path would
        // be built outside any template. Returning true lets the walk go on into the template's
        // declarations, locations and edges, whose paths follow in the expected list.
        ContextVisitor::visitTemplateBegin(templ);
        pointAtParameters();
        paths.push_back(getPath());
        return true;
    }
    std::vector<std::string> paths;
};
}

TEST(ContextVisitor, PathsFollowTheWalk)
{
    TimedAutomataSystem system;
    // Template A gets one edge and B gets two, so the expected list shows transition indices
    // restarting at 1 in each template.
    for (const char* name : {"A", "B"}) {
        TemplateDecl* t = system.addTemplate(name, ScopeHandle::createScope());
        system.addVariable(t, TypeHandle::intBase(), "v", ExpressionHandle());
        LocationDecl* l0 = t->addLocation("l0", ExpressionHandle());
        LocationDecl* l1 = t->addLocation("l1", ExpressionHandle());
        t->addEdge(l0->symbol, l1->symbol);
        if (std::string(name) == "B")
            t->addEdge(l1->symbol, l0->symbol);
    }
    // The process comes from the first template and the instance from the last. In the walk the
    // instance is visited before the process.
    SymbolHandle a = system.getTemplates().front().symbol;
    system.addInstance("I", &system.getTemplates().back());
    system.addProcess(a);

    PathRecorder recorder(nullptr);
    // Before any pointAt call the path is empty, and pointAtNothing at the end returns it to that
    // state.
    EXPECT_EQ(recorder.getPath(), "");
    system.accept(recorder);
    const std::vector<std::string> expected = {
        "/nta/declaration",
        "/nta/template[1]/parameter",
        "/nta/template[1]/declaration",
        "/nta/template[1]/location[1]/label[@kind=\"invariant\"]",
        "/nta/template[1]/location[2]/label[@kind=\"invariant\"]",
        "/nta/template[1]/transition[1]/label[@kind=\"guard\"]",
        "/nta/template[1]/transition[1]/label[@kind=\"synchronisation\"]",
        "/nta/template[1]/transition[1]/label[@kind=\"assignment\"]",
        "/nta/template[2]/parameter",
        "/nta/template[2]/declaration",
        "/nta/template[2]/location[1]/label[@kind=\"invariant\"]",
        "/nta/template[2]/location[2]/label[@kind=\"invariant\"]",
        "/nta/template[2]/transition[1]/label[@kind=\"guard\"]",
        "/nta/template[2]/transition[1]/label[@kind=\"synchronisation\"]",
        "/nta/template[2]/transition[1]/label[@kind=\"assignment\"]",
        "/nta/template[2]/transition[2]/label[@kind=\"guard\"]",
        "/nta/template[2]/transition[2]/label[@kind=\"synchronisation\"]",
        "/nta/template[2]/transition[2]/label[@kind=\"assignment\"]",
        "no template: -1",
        "/nta/instantiation",
        "/nta/declaration",
    };
    EXPECT_EQ(recorder.paths, expected);
    recorder.pointAtNothing();
    EXPECT_EQ(recorder.getPath(), "");
}

TEST(ContextVisitor, ReportsCarryPathAndPosition)
{
    TimedAutomataSystem system;
    TemplateDecl* t = system.addTemplate("T", ScopeHandle::createScope());
    ErrorCollector errors;
    ContextVisitor context(&errors);
    ExpressionHandle at = ExpressionHandle::createConstant(SourcePosition{2, 3, 2, 6}, 1);

    // Reported before any pointAt call, so the first warning's path is empty.
    context.reportWarning(at, "before any element");
    context.pointAtDeclaration();
    // The message is stored verbatim; its % sequences are not treated as format directives.
    context.reportError(at, "value %d of 100% is bad");
    // An empty expression handle gives the -1 position, but the current path still applies.
    context.reportError(ExpressionHandle(), "second");
    // Between visitTemplateBegin and visitTemplateEnd paths fall under template[1]. After the end,
    // pointAtDeclaration gives /nta/declaration again.
    context.visitTemplateBegin(*t);
    context.pointAtDeclaration();
    context.reportWarning(at, "inside");
    context.visitTemplateEnd(*t);

    ASSERT_EQ(errors.getErrors().size(), 2u);
    ASSERT_EQ(errors.getWarnings().size(), 2u);
    EXPECT_EQ(errors.getWarnings()[0].path, "");
    EXPECT_EQ(errors.getErrors()[0].message, "value %d of 100% is bad");
    EXPECT_EQ(errors.getErrors()[0].path, "/nta/declaration");
    EXPECT_EQ(errors.getErrors()[0].position.firstColumn, 3);
    EXPECT_EQ(errors.getErrors()[0].position.lastColumn, 6);
    EXPECT_EQ(errors.getErrors()[1].path, "/nta/declaration");
    EXPECT_EQ(errors.getErrors()[1].position.firstLine, -1);
    EXPECT_EQ(errors.getErrors()[1].position.lastColumn, -1);
    EXPECT_EQ(errors.getWarnings()[1].path, "/nta/template[1]/declaration");
    // Constructing the visitor with the collector made it the collector's current path provider.
    EXPECT_EQ(errors.getCurrentPath(), static_cast<XPath*>(&context));
    context.pointAtDeclaration();
    EXPECT_EQ(context.getPath(), "/nta/declaration");
}

TEST(ContextVisitor, WithoutCollectorReportsAreDropped)
{
    ContextVisitor context(nullptr);
    context.pointAtInstantiation();
    context.reportError(ExpressionHandle(), "dropped");
    context.reportWarning(ExpressionHandle(), "dropped");
    // Without a collector the reports are dropped, but the path is still tracked.
    EXPECT_EQ(context.getPath(), "/nta/instantiation");
}

TEST(ContextVisitor, DestructionLeavesNoDanglingProvider)
{
    ErrorCollector errors;
    {
        ContextVisitor context(&errors);
        context.reportError(ExpressionHandle(), "one");
    }
    // Destroying the visitor while it is still registered clears the provider. A later error
    // therefore gets an empty path instead of asking a destroyed object.
    EXPECT_EQ(errors.getCurrentPath(), nullptr);
    errors.addError("later");
    EXPECT_EQ(errors.getErrors()[1].path, "");

    // Another provider set since is left in place.
    ContextVisitor other(&errors);
    {
        ContextVisitor context(&errors);
        context.reportError(ExpressionHandle(), "two");
        // The provider is replaced before the inner visitor dies, so its destructor must leave
        // `other` registered.
        errors.setCurrentPath(&other);
    }
    EXPECT_EQ(errors.getCurrentPath(), static_cast<XPath*>(&other));
}
