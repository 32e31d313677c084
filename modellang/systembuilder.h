// The builder that turns a parsed model into a TimedAutomataSystem: types,
// variables, functions with their statements, templates with locations and
// edges, instances, processes and progress measures.  Expressions are built
// by the expression builder it derives from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "modellang/expressionbuilder.h"
#include "modellang/statement.h"
#include "modellang/symbols.h"
#include "modellang/system.h"

namespace KLOB {

class SystemBuilder : public ExpressionBuilder
{
public:
    // A type declared and not yet consumed, or a finished record field.
    struct PendingType
    {
        TypeHandle type;
        bool named = false;
        std::string name;
    };

    explicit SystemBuilder(TimedAutomataSystem* system);
    SystemBuilder(const SystemBuilder&) = delete;
    SystemBuilder& operator=(const SystemBuilder&) = delete;
    ~SystemBuilder() override;

    void pushNamedType(int32_t prefix, const char* name, int32_t boundCount) override;
    void pushStructType(int32_t prefix, int32_t fieldCount) override;
    void addStructField(const char* name, int32_t dimensions) override;
    void endFieldDeclaration() override;
    void declareTypeName(const char* name, int32_t dimensions) override;
    void endTypeDeclaration() override;
    void declareVariable(const char* name, int32_t dimensions, bool hasInitialiser) override;
    void endVariableDeclaration() override;
    void buildInitialiserList(int32_t elementCount) override;
    void nameInitialiserField(const char* name) override;
    void addProgressMeasure(bool hasGuard) override;
    void declareParameter(const char* name, bool reference, int32_t dimensions) override;
    void endParameter() override;
    void functionBegin(const char* name, int32_t parameterCount) override;
    void functionEnd() override;
    void templateBegin(const char* name, int32_t parameterCount) override;
    void templateEnd() override;
    void addLocation(const char* name, bool hasInvariant) override;
    void markCommitted(const char* name) override;
    void markUrgent(const char* name) override;
    void setInitialLocation(const char* name) override;
    void addEdge(const char* source, const char* target) override;
    void edgeGuard() override;
    void edgeSync(int32_t direction) override;
    void edgeUpdate() override;
    void openBlock() override;
    void closeBlock() override;
    void addEmptyStatement() override;
    void openFor() override;
    void closeFor() override;
    void iterationBegin(const char* name) override;
    void iterationEnd(const char* name) override;
    void openWhile() override;
    void closeWhile() override;
    void openDoWhile() override;
    void closeDoWhile() override;
    void openIf() override;
    void openElse() override;
    void closeIf(bool hasElse) override;
    void addBreakStatement() override;
    void addContinueStatement() override;
    void openSwitch() override;
    void closeSwitch() override;
    void openCase() override;
    void closeCase() override;
    void openDefault() override;
    void closeDefault() override;
    void addExpressionStatement() override;
    void addReturnStatement(bool hasValue) override;
    void callBegin(const char* name) override;
    void instanceBegin(const char* name, const char* templateName) override;
    void instanceEnd(const char* name, const char* templateName, int32_t argumentCount) override;
    void addSystemProcess(const char* name) override;
    void modelEnd() override;
    void setBeforeUpdate() override;
    void setAfterUpdate() override;
    void priorityFirst(const char* name) override;
    void priorityEqual(const char* name) override;
    void priorityHigher(const char* name) override;

    size_t pendingTypeCount() const { return typeStack.size(); }
    size_t openBlockCount() const { return blocks.size(); }

    static TypeHandle elementType(TypeHandle type);

protected:
    TypeHandle applyArrayDimensions(TypeHandle type, int32_t count);
    TypeHandle applyPrefix(const TypeHandle& type, int32_t prefix);
    declarations_t* currentDeclarations();

private:
    // One open block of a function body; `scoped` when it opened a scope.
    // The builder owns every open block but the body, which its function
    // owns (`owned` is then null).
    struct OpenBlock
    {
        BlockStatement* block;
        std::unique_ptr<BlockStatement> owned;
        bool scoped;
    };

    TypeHandle topType() const;
    void popType();
    ExpressionHandle popExpression();
    ExpressionHandle stackEntry(int32_t index) const;
    TypeHandle defaultIntegerType() const;
    mutable TypeHandle defaultInteger;
    void addError(const char* message);
    void pushScope();
    void popScope();
    // Deletes the blocks that were opened and never closed, and leaves the
    // function's scopes.
    void leaveFunction();
    // Takes the statement whole, as BlockStatement::push does.
    void append(std::unique_ptr<Statement> statement);
    std::unique_ptr<Statement> takeLastStatement();
    // Opens a block the builder owns until it is closed.
    void openOwnedBlock(std::unique_ptr<BlockStatement> block, bool scoped);
    void closeInnerBlock();
    void dropEdgeParts();

    std::vector<PendingType> typeStack;
    ScopeHandle params;
    FunctionDecl* currentFunction = nullptr;
    TemplateDecl* currentTemplate = nullptr;
    std::vector<OpenBlock> blocks;
    // Scopes opened inside the function being built, innermost last; holding
    // them keeps every parent of the current scope alive.
    std::vector<ScopeHandle> scopes;
    // Loops begun and not yet ended; null for a loop whose variable could
    // not be declared.
    std::vector<IterationStatement*> iterations;
    int32_t guardIndex = -1;
    int32_t syncIndex = -1;
    int32_t updateIndex = -1;
};

}  // namespace KLOB
