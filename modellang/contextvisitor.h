// ContextVisitor, the base of the type checker: a model walk that is the
// error collector's path provider, so that what it reports carries the
// location path of the element being checked.
#ifndef MODELLANG_CONTEXTVISITOR_H
#define MODELLANG_CONTEXTVISITOR_H

#include <cstdint>
#include <string>

#include "modellang/diagnostics.h"
#include "modellang/expression.h"
#include "modellang/system.h"

namespace KLOB {
// A model walk that knows which template and which document element it
// is looking at, and reports errors and warnings with that element's
// location path and the position of the expression at fault.
class ContextVisitor : public SystemVisitor, public XPath
{
public:
    explicit ContextVisitor(ErrorCollector* errors);
    // Stops being the collector's path provider, if it still is.
    ~ContextVisitor() override;

    bool visitTemplateBegin(TemplateDecl& templ) override;
    void visitTemplateEnd(TemplateDecl& templ) override;
    std::string getPath() const override;

    void pointAtNothing();
    void pointAtDeclaration();
    void pointAtParameters();
    void pointAtInvariant(const LocationDecl& location);
    void pointAtGuard(const EdgeDecl& edge);
    void pointAtSync(const EdgeDecl& edge);
    void pointAtUpdate(const EdgeDecl& edge);
    void pointAtInstantiation();

    void reportError(const ExpressionHandle& at, const std::string& message);
    void reportWarning(const ExpressionHandle& at, const std::string& message);

protected:
    int32_t currentTemplate = -1;
    std::string path;
    ErrorCollector* errors;

private:
    void prepare(const ExpressionHandle& at);
    std::string templatePath() const;
    void pointAtLabel(const char* element, int32_t number, const char* kind);
};
}

#endif
