/*
 * Gives AbstractBuilder the default bodies of the ParserBuilder operations. Only
 * attachErrorHandler and setSourcePosition keep state, storing into the protected members that
 * subclasses read. isTypeName and isLocationName answer false, and modelEnd does nothing. Every
 * other operation here throws NotSupportedException before touching any stack or field. A concrete
 * builder overrides just the operations its texts can reach; any other call ends the parse, since
 * the parser never catches that exception.
 */
#include "modellang/builder.h"

namespace KLOB {

// Stores the pointer without taking ownership. The parser calls this at the start of every parse,
// so each parse replaces the collector of the one before, and errors stays null until the first
// one.
void AbstractBuilder::attachErrorHandler(ErrorCollector* collector)
{
    errors = collector;
}

// Copies the span by value. Nodes built by later operations are stamped with it until the parser's
// next call, and before any call it keeps its {-1, -1, -1, -1} start.
void AbstractBuilder::setSourcePosition(const SourcePosition& span)
{
    position = span;
}

// The scanner asks this for every identifier, so with the default false no name ever scans as a
// type. A builder that accepts typedefs or records must override it, or declarations that use
// those names will not parse as declarations.
bool AbstractBuilder::isTypeName(const char*)
{
    return false;
}

// The parser calls this after every model text and at the end of every document. Doing nothing
// lets builders that have no closing work finish a parse without overriding it.
void AbstractBuilder::modelEnd() {}

// Not part of ParserBuilder; this is the first declaration of the hook, and it answers false
// unless a subclass overrides it.
bool AbstractBuilder::isLocationName(const char*)
{
    return false;
}

// From here on, each body throws at once and pops or pushes nothing. A builder that implements
// some but not all operations of a group still sees this exception as soon as the parser reaches a
// missing one.
void AbstractBuilder::pushNamedType(int32_t, const char*, int32_t)
{
    throw NotSupportedException();
}
void AbstractBuilder::pushStructType(int32_t, int32_t)
{
    throw NotSupportedException();
}
void AbstractBuilder::addStructField(const char*, int32_t)
{
    throw NotSupportedException();
}
void AbstractBuilder::endFieldDeclaration()
{
    throw NotSupportedException();
}
void AbstractBuilder::declareTypeName(const char*, int32_t)
{
    throw NotSupportedException();
}
void AbstractBuilder::endTypeDeclaration()
{
    throw NotSupportedException();
}
void AbstractBuilder::declareVariable(const char*, int32_t, bool)
{
    throw NotSupportedException();
}
void AbstractBuilder::endVariableDeclaration()
{
    throw NotSupportedException();
}
void AbstractBuilder::buildInitialiserList(int32_t)
{
    throw NotSupportedException();
}
void AbstractBuilder::nameInitialiserField(const char*)
{
    throw NotSupportedException();
}
void AbstractBuilder::addProgressMeasure(bool)
{
    throw NotSupportedException();
}
void AbstractBuilder::declareParameter(const char*, bool, int32_t)
{
    throw NotSupportedException();
}
void AbstractBuilder::endParameter()
{
    throw NotSupportedException();
}
// Functions need functionBegin, functionEnd and the parameter and statement operations overridden
// together. Otherwise the body's first statement throws even after functionBegin succeeds.
void AbstractBuilder::functionBegin(const char*, int32_t)
{
    throw NotSupportedException();
}
void AbstractBuilder::functionEnd()
{
    throw NotSupportedException();
}
// Templates need these operations overridden together with addLocation, addEdge and the edge-part
// operations, which are also reached from the XML reader.
void AbstractBuilder::templateBegin(const char*, int32_t)
{
    throw NotSupportedException();
}
void AbstractBuilder::templateEnd()
{
    throw NotSupportedException();
}
void AbstractBuilder::addLocation(const char*, bool)
{
    throw NotSupportedException();
}
void AbstractBuilder::markCommitted(const char*)
{
    throw NotSupportedException();
}
void AbstractBuilder::markUrgent(const char*)
{
    throw NotSupportedException();
}
void AbstractBuilder::setInitialLocation(const char*)
{
    throw NotSupportedException();
}
void AbstractBuilder::addEdge(const char*, const char*)
{
    throw NotSupportedException();
}
void AbstractBuilder::edgeGuard()
{
    throw NotSupportedException();
}
void AbstractBuilder::edgeSync(int32_t)
{
    throw NotSupportedException();
}
void AbstractBuilder::edgeUpdate()
{
    throw NotSupportedException();
}
void AbstractBuilder::openBlock()
{
    throw NotSupportedException();
}
void AbstractBuilder::closeBlock()
{
    throw NotSupportedException();
}
void AbstractBuilder::addEmptyStatement()
{
    throw NotSupportedException();
}
void AbstractBuilder::openFor()
{
    throw NotSupportedException();
}
void AbstractBuilder::closeFor()
{
    throw NotSupportedException();
}
void AbstractBuilder::iterationBegin(const char*)
{
    throw NotSupportedException();
}
void AbstractBuilder::iterationEnd(const char*)
{
    throw NotSupportedException();
}
void AbstractBuilder::openWhile()
{
    throw NotSupportedException();
}
void AbstractBuilder::closeWhile()
{
    throw NotSupportedException();
}
void AbstractBuilder::openDoWhile()
{
    throw NotSupportedException();
}
void AbstractBuilder::closeDoWhile()
{
    throw NotSupportedException();
}
void AbstractBuilder::openIf()
{
    throw NotSupportedException();
}
void AbstractBuilder::openElse()
{
    throw NotSupportedException();
}
void AbstractBuilder::closeIf(bool)
{
    throw NotSupportedException();
}
void AbstractBuilder::addBreakStatement()
{
    throw NotSupportedException();
}
void AbstractBuilder::addContinueStatement()
{
    throw NotSupportedException();
}
void AbstractBuilder::openSwitch()
{
    throw NotSupportedException();
}
void AbstractBuilder::closeSwitch()
{
    throw NotSupportedException();
}
void AbstractBuilder::openCase()
{
    throw NotSupportedException();
}
void AbstractBuilder::closeCase()
{
    throw NotSupportedException();
}
void AbstractBuilder::openDefault()
{
    throw NotSupportedException();
}
void AbstractBuilder::closeDefault()
{
    throw NotSupportedException();
}
void AbstractBuilder::addExpressionStatement()
{
    throw NotSupportedException();
}
void AbstractBuilder::addReturnStatement(bool)
{
    throw NotSupportedException();
}
// The expression operations throw before pushing or popping anything, so the expression stack is
// left exactly as the previous operation left it.
void AbstractBuilder::pushFalse()
{
    throw NotSupportedException();
}
void AbstractBuilder::pushTrue()
{
    throw NotSupportedException();
}
void AbstractBuilder::pushIdentifier(const char*)
{
    throw NotSupportedException();
}
void AbstractBuilder::pushInteger(int32_t)
{
    throw NotSupportedException();
}
void AbstractBuilder::callBegin(const char*)
{
    throw NotSupportedException();
}
void AbstractBuilder::callEnd(int32_t)
{
    throw NotSupportedException();
}
void AbstractBuilder::callArgument(int32_t)
{
    throw NotSupportedException();
}
void AbstractBuilder::makeIndex()
{
    throw NotSupportedException();
}
void AbstractBuilder::makePostIncrement()
{
    throw NotSupportedException();
}
void AbstractBuilder::makePreIncrement()
{
    throw NotSupportedException();
}
void AbstractBuilder::makePostDecrement()
{
    throw NotSupportedException();
}
void AbstractBuilder::makePreDecrement()
{
    throw NotSupportedException();
}
void AbstractBuilder::makeAssignment(int32_t)
{
    throw NotSupportedException();
}
void AbstractBuilder::makeUnary(int32_t)
{
    throw NotSupportedException();
}
void AbstractBuilder::makeBinary(int32_t)
{
    throw NotSupportedException();
}
void AbstractBuilder::makeInlineIf()
{
    throw NotSupportedException();
}
void AbstractBuilder::makeComma()
{
    throw NotSupportedException();
}
void AbstractBuilder::makeMemberAccess(const char*)
{
    throw NotSupportedException();
}
void AbstractBuilder::pushDeadlock()
{
    throw NotSupportedException();
}
void AbstractBuilder::instanceBegin(const char*, const char*)
{
    throw NotSupportedException();
}
void AbstractBuilder::instanceEnd(const char*, const char*, int32_t)
{
    throw NotSupportedException();
}
void AbstractBuilder::addSystemProcess(const char*)
{
    throw NotSupportedException();
}
// Replaces ParserBuilder's default, which does nothing, with a throw. Every AbstractBuilder
// subclass that receives properties must therefore override addProperty, while requestQuit keeps
// the inherited default that does nothing.
void AbstractBuilder::addProperty(int32_t, int32_t)
{
    throw NotSupportedException();
}
void AbstractBuilder::setBeforeUpdate()
{
    throw NotSupportedException();
}
void AbstractBuilder::setAfterUpdate()
{
    throw NotSupportedException();
}
// The three priority operations arrive as one first name followed by any mix of equal and higher
// steps. A builder that accepts priority orders needs all three overridden.
void AbstractBuilder::priorityFirst(const char*)
{
    throw NotSupportedException();
}
void AbstractBuilder::priorityEqual(const char*)
{
    throw NotSupportedException();
}
void AbstractBuilder::priorityHigher(const char*)
{
    throw NotSupportedException();
}

}  // namespace KLOB
