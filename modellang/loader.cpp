#include "modellang/loader.h"

#include <libxml/parser.h>

#include "modellang/expressionbuilder.h"
#include "modellang/libxmlwatch.h"
#include "modellang/parser.h"
#include "modellang/systembuilder.h"
#include "modellang/typechecker.h"
#include "modellang/xmlreader.h"

namespace KLOB {

namespace {

// The type check runs only over a model that was read without error.
bool checkModel(ErrorCollector* errors, TimedAutomataSystem* system)
{
    if (!errors->hasErrors()) {
        TypeChecker checker(system, errors);
        system->accept(checker);
    }
    return !errors->hasErrors();
}

bool loadXml(int (*read)(const char*, ParserBuilder*, ErrorCollector*, bool), const char* source,
             ErrorCollector* errors, TimedAutomataSystem* system, bool newSyntax)
{
    SystemBuilder builder(system);
    if (read(source, &builder, errors, newSyntax) == -1) {
        // The reader reports why it gave up; a caller that judges from the
        // collector alone must see the failure all the same.
        if (!errors->hasErrors()) {
            errors->setCurrentPath(nullptr);
            errors->setCurrentPosition(-1, -1, -1, -1);
            errors->addError("%s", "The XML document cannot be read");
        }
        return false;
    }
    return checkModel(errors, system);
}

}  // namespace

bool loadXmlBuffer(const char* xml, ErrorCollector* errors, TimedAutomataSystem* system, bool newSyntax)
{
    return loadXml(readXmlBuffer, xml, errors, system, newSyntax);
}

bool loadXmlFile(const char* fileName, ErrorCollector* errors, TimedAutomataSystem* system, bool newSyntax)
{
    return loadXml(readXmlFile, fileName, errors, system, newSyntax);
}

bool loadModelText(const char* text, ErrorCollector* errors, TimedAutomataSystem* system, bool newSyntax)
{
    SystemBuilder builder(system);
    readModelText(text, &builder, errors, newSyntax, ParseModel);
    return checkModel(errors, system);
}

bool loadModelFile(FILE* file, ErrorCollector* errors, TimedAutomataSystem* system, bool newSyntax)
{
    SystemBuilder builder(system);
    readModelFile(file, &builder, errors, newSyntax);
    return checkModel(errors, system);
}

void prepareLoading()
{
    TypeHandle::boolBase();
    // libxml2 makes its tables (the encoding handlers among them) here, not
    // on the first document.  It answers a failed allocation there with a
    // message and a table left short: watched, the message is held back and
    // the failure raises std::bad_alloc.
    LibxmlWatch watch;
    xmlInitParser();
    watch.finish();
}

ExpressionHandle loadExpression(const char* text, ErrorCollector* errors, TimedAutomataSystem* system, bool newSyntax)
{
    ExpressionBuilder builder(system);
    readModelText(text, &builder, errors, newSyntax, ParseExpression);
    ExpressionHandle result = builder.expressionStack().get(0);
    if (!errors->hasErrors()) {
        TypeChecker checker(system, errors);
        checker.typeCheckExpression(result);
    }
    return result;
}

}  // namespace KLOB
