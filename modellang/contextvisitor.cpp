/*
 * Tracks, during a walk over the model, which template and which document element is being
 * checked, and turns that into a location path string. The error collector reads this string back
 * through the XPath interface whenever a diagnostic is added. The pointAt methods set the path
 * before a check. reportError and reportWarning then register this object as the collector's path
 * provider and set the expression's position, so each diagnostic carries both.
 */
#include "modellang/contextvisitor.h"

namespace KLOB {
ContextVisitor::ContextVisitor(ErrorCollector* errors) : errors(errors) {}

ContextVisitor::~ContextVisitor()
{
    // The cast yields the address of the XPath subobject, which is what prepare registered; under
    // multiple inheritance that address can differ from this as a ContextVisitor.
    if (errors != nullptr && errors->getCurrentPath() == static_cast<XPath*>(this))
        errors->setCurrentPath(nullptr);
}

bool ContextVisitor::visitTemplateBegin(TemplateDecl& templ)
{
    currentTemplate = templ.number;
    return true;
}

void ContextVisitor::visitTemplateEnd(TemplateDecl&)
{
    currentTemplate = -1;
}

std::string ContextVisitor::getPath() const
{
    return path;
}

std::string ContextVisitor::templatePath() const
{
    // Template numbers count from 0 and path indices from 1, and the number is widened so adding 1
    // cannot overflow: template 0 gives /nta/template[1].
    return "/nta/template[" + std::to_string(int64_t(currentTemplate) + 1) + "]";
}

void ContextVisitor::pointAtNothing()
{
    path.clear();
}

void ContextVisitor::pointAtDeclaration()
{
    path = currentTemplate == -1 ? std::string("/nta/declaration") : templatePath() + "/declaration";
}

void ContextVisitor::pointAtParameters()
{
    path = templatePath() + "/parameter";
}

void ContextVisitor::pointAtLabel(const char* element, int32_t number, const char* kind)
{
    // Inside template 0, edge 2's guard becomes
    // /nta/template[1]/transition[3]/label[@kind="guard"].
    path =
        templatePath() + "/" + element + "[" + std::to_string(int64_t(number) + 1) + "]/label[@kind=\"" + kind + "\"]";
}

void ContextVisitor::pointAtInvariant(const LocationDecl& location)
{
    pointAtLabel("location", location.number, "invariant");
}

void ContextVisitor::pointAtGuard(const EdgeDecl& edge)
{
    pointAtLabel("transition", edge.number, "guard");
}

void ContextVisitor::pointAtSync(const EdgeDecl& edge)
{
    pointAtLabel("transition", edge.number, "synchronisation");
}

void ContextVisitor::pointAtUpdate(const EdgeDecl& edge)
{
    pointAtLabel("transition", edge.number, "assignment");
}

void ContextVisitor::pointAtInstantiation()
{
    path = "/nta/instantiation";
}

void ContextVisitor::prepare(const ExpressionHandle& at)
{
    // The path is set first because setCurrentPath resets the position; an empty handle leaves the
    // all -1 no-position value.
    errors->setCurrentPath(this);
    errors->setCurrentPosition(at.empty() ? SourcePosition{} : at.getPosition());
}

void ContextVisitor::reportError(const ExpressionHandle& at, const std::string& message)
{
    // Without a collector, nothing is reported.
    if (errors == nullptr)
        return;
    prepare(at);
    // The message goes in as a %s argument, so percent signs in model text are printed rather than
    // read as format directives.
    errors->addError("%s", message.c_str());
}

void ContextVisitor::reportWarning(const ExpressionHandle& at, const std::string& message)
{
    if (errors == nullptr)
        return;
    prepare(at);
    errors->addWarning("%s", message.c_str());
}
}
