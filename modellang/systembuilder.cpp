/*
 * Turns the parser's callbacks into a TimedAutomataSystem: declarations, templates with locations
 * and edges, function bodies as statement trees, instances and the system line. Values arrive on
 * the expression stack inherited from ExpressionBuilder, where get(0) is the top; types wait on
 * typeStack until the matching end call pops them, and parameters collect in params until
 * functionBegin or templateBegin takes them. frame is the scope new names go into, while scopes,
 * blocks and iterations track the open function's nested scopes, open statement blocks and loops
 * waiting for a body. An edge's guard, sync and update are announced as stack sizes and taken by
 * addEdge, and many error paths pop their arguments first so the stack stays balanced.
 */
#include "modellang/systembuilder.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "modellang/diagnostics.h"

namespace KLOB {

namespace {

// An empty type has no base, so an empty handle is returned and compared instead.
TypeHandle baseOf(const TypeHandle& type)
{
    return type.empty() ? TypeHandle() : type.getBase();
}

// A type counts as ranged when the first bound of its range is a non-empty expression.
bool hasRange(const TypeHandle& type)
{
    return !type.empty() && !type.getRange().first.empty();
}

bool hasPrefix(const TypeHandle& type, uint32_t bits)
{
    return !type.empty() && type.hasPrefix(bits);
}

}  // namespace

SystemBuilder::SystemBuilder(TimedAutomataSystem* system)
    : ExpressionBuilder(system), params(ScopeHandle::createScope())
{}

SystemBuilder::~SystemBuilder()
{
    // Releases blocks and loops left open when building stops inside a function.
    leaveFunction();
}

// ---- helpers ----

TypeHandle SystemBuilder::topType() const
{
    // Void when nothing is pushed, which declareVariable then rejects as a variable type.
    return typeStack.empty() ? TypeHandle::voidBase() : typeStack.back().type;
}

void SystemBuilder::popType()
{
    if (!typeStack.empty())
        typeStack.pop_back();
}

ExpressionHandle SystemBuilder::popExpression()
{
    ExpressionHandle top = expressions.get(0);
    expressions.pop(1);
    return top;
}

// The entry at a position counted from the bottom, or nothing when the
// position is not on the stack (any more).
ExpressionHandle SystemBuilder::stackEntry(int32_t index) const
{
    if (index < 0 || static_cast<size_t>(index) >= expressions.size())
        return ExpressionHandle();
    // Turns a bottom-based position into the top-based get: with five entries, position 1 is
    // get(3).
    return expressions.get(expressions.size() - 1 - static_cast<size_t>(index));
}

// Built on first use at the current position, with bounds -32767 and 32767.
TypeHandle SystemBuilder::defaultIntegerType() const
{
    // Types are immutable: every plain int of the model shares one.
    if (defaultInteger.empty())
        defaultInteger = TypeHandle::createInteger(ExpressionHandle::createConstant(position, -32767),
                                                   ExpressionHandle::createConstant(position, 32767));
    return defaultInteger;
}

void SystemBuilder::addError(const char* message)
{
    // Without an error sink the message is dropped.
    if (errors != nullptr)
        errors->addError("%s", message);
}

declarations_t* SystemBuilder::currentDeclarations()
{
    if (currentTemplate != nullptr)
        return currentTemplate;
    return &system->getGlobals();
}

// The new scope is created under the current frame and becomes the frame.
void SystemBuilder::pushScope()
{
    ScopeHandle scope = ScopeHandle::createScope(frame);
    scopes.push_back(scope);
    frame = scope;
}

void SystemBuilder::popScope()
{
    // The function's own scope stays until the function ends.
    if (scopes.size() > 1)
        scopes.pop_back();
    // Falls back to the template's or the global scope once no function scope is left.
    frame = scopes.empty() ? currentDeclarations()->scope : scopes.back();
}

void SystemBuilder::leaveFunction()
{
    // Cleared first, since these pointers may lead into blocks released below.
    iterations.clear();
    // The body belongs to its function; blocks opened after it and never
    // closed (a syntax error) go with their entries, innermost first.
    while (!blocks.empty())
        blocks.pop_back();
    currentFunction = nullptr;
    frame = currentDeclarations()->scope;
    scopes.clear();
}

void SystemBuilder::append(std::unique_ptr<Statement> statement)
{
    // Outside a function no block is open and the statement is discarded.
    if (!blocks.empty())
        blocks.back().block->push(std::move(statement));
}

std::unique_ptr<Statement> SystemBuilder::takeLastStatement()
{
    // With nothing to take, an empty statement is returned, so loops and ifs always get a body.
    if (blocks.empty() || blocks.back().block->isEmpty())
        return std::make_unique<EmptyStatement>();
    BlockStatement* block = blocks.back().block;
    // A loop waiting for its body is not its own body.
    if (!iterations.empty() && iterations.back() != nullptr && block->statements.back() == iterations.back())
        return std::make_unique<EmptyStatement>();
    return block->pop();
}

void SystemBuilder::openOwnedBlock(std::unique_ptr<BlockStatement> block, bool scoped)
{
    // The raw pointer is taken before ownership moves into the entry.
    BlockStatement* const open = block.get();
    blocks.push_back({open, std::move(block), scoped});
}

void SystemBuilder::closeInnerBlock()
{
    // The bottom entry, the function body, is never closed here.
    if (blocks.size() < 2)
        return;
    std::unique_ptr<BlockStatement> inner = std::move(blocks.back().owned);
    const bool scoped = blocks.back().scoped;
    blocks.pop_back();
    // Loops begun inside the block end with it.
    while (!iterations.empty() && iterations.back() != nullptr &&
           std::find(inner->statements.begin(), inner->statements.end(), iterations.back()) != inner->statements.end())
        iterations.pop_back();
    // The inner block becomes a statement of its parent, and a scope closes only for blocks opened
    // by openBlock.
    blocks.back().block->push(std::move(inner));
    if (scoped)
        popScope();
}

TypeHandle SystemBuilder::elementType(TypeHandle type)
{
    while (baseOf(type) == TypeHandle::arrayBase())
        type = type.getSub();
    return type;
}

// Pops count sizes from the top: with 2 then 3 pushed, 3 comes first, giving array(3, int), then
// array(2, array(3, int)). Constant and meta prefixes are carried onto every layer.
TypeHandle SystemBuilder::applyArrayDimensions(TypeHandle type, int32_t count)
{
    for (int32_t i = 0; i < count; ++i) {
        ExpressionHandle size = popExpression();
        uint32_t bits = type.empty() ? 0 : type.getPrefix() & (PrefixConstant | PrefixMeta);
        type = TypeHandle::createArray(size, type);
        if (bits != 0)
            type = type.setPrefix(true, bits);
    }
    return type;
}

TypeHandle SystemBuilder::applyPrefix(const TypeHandle& type, int32_t prefix)
{
    // Value types take const or meta, channels urgent, broadcast or both, and void and clock only
    // no prefix; any other pair, such as urgent int, is reported and the type is returned
    // unchanged.
    TypeHandle base = baseOf(type);
    bool valueType = base == TypeHandle::intBase() || base == TypeHandle::boolBase() ||
                     base == TypeHandle::arrayBase() || base == TypeHandle::recordBase();
    bool plain = base == TypeHandle::voidBase() || base == TypeHandle::clockBase();
    bool channel = base == TypeHandle::channelBase();
    if (prefix == TpNone && (valueType || plain || channel))
        return type;
    if (valueType && prefix == TpConst)
        return type.setPrefix(true, PrefixConstant);
    if (valueType && prefix == TpMeta)
        return type.setPrefix(true, PrefixMeta);
    if (channel && prefix == TpUrgent)
        return type.setPrefix(true, PrefixUrgent);
    if (channel && prefix == TpBroadcast)
        return type.setPrefix(true, PrefixBroadcast);
    if (channel && prefix == TpUrgentBroadcast)
        return type.setPrefix(true, PrefixUrgent | PrefixBroadcast);
    addError("Invalid prefix");
    return type;
}

// ---- types and declarations ----

void SystemBuilder::pushNamedType(int32_t prefix, const char* name, int32_t boundCount)
{
    SymbolHandle symbol;
    // On failure the bounds are popped and void is pushed, so the later end call still has a type
    // to pop.
    if (!resolve(name, symbol) || baseOf(symbol.getType()) != TypeHandle::typedefBase()) {
        expressions.pop(static_cast<size_t>(std::max(boundCount, 0)));
        typeStack.push_back({TypeHandle::voidBase(), false, std::string()});
        throw TypeException("%s", "Identifier is undeclared or not a type name");
    }
    TypeHandle type = symbol.getType().getSub();
    // Only int takes bounds, and only two: with 0 pushed then 5, get(1) gives the lower bound 0
    // and get(0) the upper bound 5.
    if (boundCount == 2 && baseOf(type) == TypeHandle::intBase())
        type = TypeHandle::createInteger(expressions.get(1), expressions.get(0));
    else if (boundCount != 0)
        addError("Invalid number of arguments for this type.");
    expressions.pop(static_cast<size_t>(std::max(boundCount, 0)));
    typeStack.push_back({applyPrefix(type, prefix), false, std::string()});
}

void SystemBuilder::pushStructType(int32_t prefix, int32_t fieldCount)
{
    // The fields are the top count entries, in declaration order, clamped to the stack's size.
    size_t count = std::min(static_cast<size_t>(std::max(fieldCount, 0)), typeStack.size());
    ScopeHandle fields = ScopeHandle::createScope();
    for (size_t i = typeStack.size() - count; i < typeStack.size(); ++i)
        fields.addSymbol(typeStack[i].name, typeStack[i].type, nullptr);
    typeStack.resize(typeStack.size() - count);
    typeStack.push_back({applyPrefix(TypeHandle::createRecord(fields), prefix), false, std::string()});
}

// For fields a and b of one int line the stack goes from [int] to [a:int, int] and then [a:int,
// b:int, int]; endFieldDeclaration pops the line's type and pushStructType(2) takes the two
// fields. A non-constant int without a range gets the default range.
void SystemBuilder::addStructField(const char* name, int32_t dimensions)
{
    if (typeStack.empty())
        typeStack.push_back({TypeHandle::voidBase(), false, std::string()});
    TypeHandle type = typeStack.back().type;
    bool constant = hasPrefix(type, PrefixConstant);
    if (!constant && baseOf(type) == TypeHandle::intBase() && !hasRange(type))
        type = defaultIntegerType();
    type = applyArrayDimensions(type, dimensions);
    // The fields of this record so far lie right below the line's type.
    bool duplicate = false;
    // The scan stops at the first unnamed entry, which is where this record's fields begin.
    for (size_t i = typeStack.size() - 1; i-- > 0 && typeStack[i].named;)
        duplicate = duplicate || typeStack[i].name == name;
    // The line's type stays on top for the next field; the field goes below.
    PendingType line = typeStack.back();
    typeStack.back() = {type, true, name};
    typeStack.push_back(line);
    // The checks throw only after the field is placed, so the stack keeps its shape for the fields
    // that follow.
    if (duplicate)
        throw TypeException("Duplicate definition of identifier %s", name);
    if (constant)
        throw TypeException("%s", "Constant fields not allowed in struct");
    TypeHandle base = baseOf(elementType(type));
    if (base != TypeHandle::intBase() && base != TypeHandle::boolBase() && base != TypeHandle::recordBase())
        throw TypeException("%s", "Invalid type in structure");
}

void SystemBuilder::endFieldDeclaration()
{
    popType();
}

void SystemBuilder::declareTypeName(const char* name, int32_t dimensions)
{
    // Dimensions apply to this name only; the line's type stays on typeStack for further names
    // until endTypeDeclaration.
    TypeHandle type = applyArrayDimensions(topType(), dimensions);
    if (frame.getIndexOf(name) != -1)
        throw TypeException("Duplicate definition of identifier %s", name);
    frame.addSymbol(name, TypeHandle::createTypeName(type), nullptr);
}

void SystemBuilder::endTypeDeclaration()
{
    popType();
}

void SystemBuilder::declareVariable(const char* name, int32_t dimensions, bool hasInitialiser)
{
    ExpressionHandle initialiser;
    // The initialiser is popped first, since it lies above the dimension sizes.
    if (hasInitialiser)
        initialiser = popExpression();
    TypeHandle type = topType();
    if (baseOf(type) == TypeHandle::intBase()) {
        bool constant = type.hasPrefix(PrefixConstant);
        // A plain int gets the default range and keeps a meta prefix; a constant with a range is
        // reported and becomes an unranged constant int.
        if (!constant && !hasRange(type)) {
            bool meta = type.hasPrefix(PrefixMeta);
            type = defaultIntegerType();
            if (meta)
                type = type.setPrefix(true, PrefixMeta);
        } else if (constant && hasRange(type)) {
            addError("Constant must not have a range specification");
            type = TypeHandle::intBase().setPrefix(true, PrefixConstant);
        }
    }
    type = applyArrayDimensions(type, dimensions);
    TypeHandle base = baseOf(elementType(type));
    // Checks go by the element type, so an array of clocks is treated as a clock.
    if (base == TypeHandle::clockBase()) {
        if (currentFunction != nullptr)
            addError("Clock declarations are not allowed inside functions");
        if (hasInitialiser)
            addError("Clocks cannot have initialisers");
    } else if (base == TypeHandle::recordBase() || base == TypeHandle::intBase() || base == TypeHandle::boolBase()) {
        if (type.hasPrefix(PrefixConstant) && !hasInitialiser)
            addError("Constants must have an initialiser");
    } else if (base == TypeHandle::channelBase()) {
        if (hasInitialiser)
            addError("Channels cannot have initialisers");
    } else {
        addError("Cannot declare variable of this type");
        // No variable is added for such a type.
        return;
    }
    // Inside a function the variable goes into the innermost open scope.
    if (currentFunction != nullptr)
        system->addLocalVariable(currentFunction, frame, type, name, initialiser);
    else
        system->addVariable(currentDeclarations(), type, name, initialiser);
}

void SystemBuilder::endVariableDeclaration()
{
    popType();
}

void SystemBuilder::buildInitialiserList(int32_t elementCount)
{
    size_t count = std::min(static_cast<size_t>(std::max(elementCount, 0)), expressions.size());
    std::vector<ExpressionHandle> elements;
    // Collected from deepest to top, so elements keep source order: with two elements x and y,
    // get(1) is x and get(0) is y.
    for (size_t i = count; i-- > 0;)
        elements.push_back(expressions.get(i));
    expressions.pop(count);
    ScopeHandle fields = ScopeHandle::createScope();
    for (ExpressionHandle& element : elements) {
        TypeHandle labelled = element.getType();
        std::string name;
        TypeHandle own = labelled;
        // A one-field record type is the label set by nameInitialiserField; it is removed and its
        // name becomes the field name, while an unlabelled element gets an empty name.
        if (baseOf(labelled) == TypeHandle::recordBase() && labelled.getRecordFields().getSize() == 1) {
            SymbolHandle field = labelled.getRecordFields().getSymbol(0);
            name = field.getName();
            own = field.getType();
        }
        element.setType(own);
        fields.addSymbol(name, own, nullptr);
    }
    expressions.push(ExpressionHandle::createNary(position, KindList, elements, TypeHandle::createRecord(fields)));
}

void SystemBuilder::nameInitialiserField(const char* name)
{
    if (expressions.empty())
        return;
    // The label is kept in the element's type as a one-field record until buildInitialiserList
    // reads it.
    ExpressionHandle top = expressions.get(0);
    ScopeHandle field = ScopeHandle::createScope();
    field.addSymbol(name, top.getType(), nullptr);
    top.setType(TypeHandle::createRecord(field));
}

void SystemBuilder::addProgressMeasure(bool hasGuard)
{
    ExpressionHandle measure = expressions.get(0);
    // The measure is on top, with the guard, when written, right below it.
    ExpressionHandle guard = hasGuard ? expressions.get(1) : ExpressionHandle();
    expressions.pop(hasGuard ? 2 : 1);
    system->addProgressMeasure(currentDeclarations(), guard, measure);
}

void SystemBuilder::declareParameter(const char* name, bool reference, int32_t dimensions)
{
    TypeHandle type = topType();
    // Arrays are always passed by reference; asking for a reference explicitly is reported as an
    // array of references.
    if (baseOf(type) == TypeHandle::arrayBase() || dimensions != 0) {
        if (reference)
            addError("declaration of array of references");
        reference = true;
    }
    // Only a plain value int without a range gets the default range; references and constants keep
    // their declared type.
    if (!reference && !type.hasPrefix(PrefixConstant) && baseOf(type) == TypeHandle::intBase() && !hasRange(type))
        type = defaultIntegerType();
    type = applyArrayDimensions(type, dimensions);
    type = type.setPrefix(reference, PrefixReference);
    bool duplicate = params.getIndexOf(name) != -1;
    params.addSymbol(name, type, nullptr);
    // Declared all the same, so that the parameter count stays that of the
    // text.
    if (duplicate)
        throw TypeException("Duplicate definition of identifier %s", name);
    TypeHandle base = baseOf(elementType(type));
    // Channels and clocks may only be passed by reference, judged by the element type.
    if (!reference && (base == TypeHandle::channelBase() || base == TypeHandle::clockBase()))
        throw TypeException("%s", "Value parameters of this type are not allowed");
}

void SystemBuilder::endParameter()
{
    popType();
}

void SystemBuilder::functionBegin(const char* name, int32_t)
{
    leaveFunction();
    // Each parameter's type has been popped by now, leaving the return type on top.
    TypeHandle returnType = topType();
    popType();
    TypeHandle type = TypeHandle::createFunction(params, returnType);
    FunctionDecl* function = nullptr;
    // A repeated name is only reported; the function is still created so that its body can be
    // built.
    if (!currentDeclarations()->addFunction(type, name, function))
        addError("Duplicate definition");
    currentFunction = function;
    pushScope();
    // The parameters move into the function's scope, and params restarts empty for the next
    // declaration.
    frame.add(params);
    params = ScopeHandle::createScope();
    // The body is owned by the FunctionDecl, so its block entry owns nothing.
    function->body = new BlockStatement(frame);
    blocks.push_back({function->body, nullptr, false});
}

void SystemBuilder::functionEnd()
{
    leaveFunction();
}

// ---- templates, locations and edges ----

void SystemBuilder::templateBegin(const char* name, int32_t)
{
    leaveFunction();
    ScopeHandle globals = system->getGlobals().scope;
    // A clash with a global name is only reported; the template is still added.
    if (globals.getIndexOf(name) != -1)
        addError("Identifier defined multiple times");
    currentTemplate = system->addTemplate(name, params);
    frame = currentTemplate->scope;
    params = ScopeHandle::createScope();
    // Edge parts announced before this template are forgotten.
    guardIndex = syncIndex = updateIndex = -1;
}

void SystemBuilder::templateEnd()
{
    leaveFunction();
    currentTemplate = nullptr;
    frame = system->getGlobals().scope;
}

void SystemBuilder::addLocation(const char* name, bool hasInvariant)
{
    ExpressionHandle invariant;
    // The invariant is popped even outside a template, keeping the stack balanced.
    if (hasInvariant)
        invariant = popExpression();
    if (currentTemplate != nullptr)
        currentTemplate->addLocation(name, invariant);
}

void SystemBuilder::markCommitted(const char* name)
{
    SymbolHandle symbol;
    // Committed and urgent exclude each other; the prefix is set on the location's own symbol.
    if (!resolve(name, symbol) || baseOf(symbol.getType()) != TypeHandle::locationBase())
        addError("Location expected here");
    else if (symbol.getType().hasPrefix(PrefixUrgent))
        addError("States cannot be committed and urgent at the same time.");
    else
        symbol.setType(symbol.getType().setPrefix(true, PrefixCommitted));
}

void SystemBuilder::markUrgent(const char* name)
{
    SymbolHandle symbol;
    if (!resolve(name, symbol) || baseOf(symbol.getType()) != TypeHandle::locationBase())
        addError("Location expected here");
    else if (symbol.getType().hasPrefix(PrefixCommitted))
        addError("States cannot be committed and urgent at the same time.");
    else
        symbol.setType(symbol.getType().setPrefix(true, PrefixUrgent));
}

void SystemBuilder::setInitialLocation(const char* name)
{
    SymbolHandle symbol;
    // Unlike the committed and urgent marks, a bad initial location throws.
    if (!resolve(name, symbol) || baseOf(symbol.getType()) != TypeHandle::locationBase())
        throw TypeException("%s", "Location expected here");
    if (currentTemplate != nullptr)
        currentTemplate->init = symbol;
}

// Removes what was announced for the next edge, so that no later edge takes
// it: everything from the lowest announced part up.
void SystemBuilder::dropEdgeParts()
{
    // Announced indices are stack sizes right after the part was pushed, so index - 1 is its
    // position from the bottom. With two older entries and then guard, sync and update pushed, the
    // indices are 3, 4 and 5; lowest becomes 2 and three entries are popped.
    int32_t lowest = -1;
    for (int32_t index : {guardIndex, syncIndex, updateIndex})
        if (index > 0 && static_cast<size_t>(index) <= expressions.size() && (lowest == -1 || index - 1 < lowest))
            lowest = index - 1;
    if (lowest != -1)
        expressions.pop(expressions.size() - static_cast<size_t>(lowest));
    guardIndex = syncIndex = updateIndex = -1;
}

void SystemBuilder::addEdge(const char* source, const char* target)
{
    SymbolHandle from;
    SymbolHandle to;
    if (!resolve(source, from) || baseOf(from.getType()) != TypeHandle::locationBase()) {
        dropEdgeParts();
        throw TypeException("%s", "No such location (source)");
    }
    if (!resolve(target, to) || baseOf(to.getType()) != TypeHandle::locationBase()) {
        dropEdgeParts();
        throw TypeException("%s", "No such location (destination)");
    }
    // A part whose entry has left the stack counts as not given.
    auto valid = [this](int32_t index) { return index > 0 && static_cast<size_t>(index) <= expressions.size(); };
    if (!valid(guardIndex))
        guardIndex = -1;
    if (!valid(syncIndex))
        syncIndex = -1;
    if (!valid(updateIndex))
        updateIndex = -1;
    // A missing update or guard becomes true, pushed now and announced like a written one; a
    // missing sync stays empty.
    if (updateIndex == -1) {
        pushTrue();
        edgeUpdate();
    }
    if (guardIndex == -1) {
        pushTrue();
        edgeGuard();
    }
    ExpressionHandle update = stackEntry(updateIndex - 1);
    ExpressionHandle guard = stackEntry(guardIndex - 1);
    ExpressionHandle sync = syncIndex == -1 ? ExpressionHandle() : stackEntry(syncIndex - 1);
    dropEdgeParts();
    // Outside a template the parts are consumed but no edge is made.
    if (currentTemplate == nullptr)
        return;
    EdgeDecl* edge = currentTemplate->addEdge(from, to);
    edge->assign = update;
    edge->sync = sync;
    edge->guard = guard;
}

void SystemBuilder::edgeGuard()
{
    guardIndex = static_cast<int32_t>(expressions.size());
}

void SystemBuilder::edgeSync(int32_t direction)
{
    if (expressions.empty())
        return;
    // The top expression is wrapped as a sync with the given direction, then announced.
    expressions.replaceTop(
        ExpressionHandle::createSync(position, expressions.get(0), static_cast<SyncDirection>(direction)));
    syncIndex = static_cast<int32_t>(expressions.size());
}

void SystemBuilder::edgeUpdate()
{
    updateIndex = static_cast<int32_t>(expressions.size());
}

// ---- function bodies ----

void SystemBuilder::openBlock()
{
    // Outside a function no block is opened, and the matching closeBlock finds too few blocks to
    // close.
    if (currentFunction == nullptr)
        return;
    pushScope();
    openOwnedBlock(std::make_unique<BlockStatement>(frame), true);
}

void SystemBuilder::closeBlock()
{
    closeInnerBlock();
}

void SystemBuilder::addEmptyStatement()
{
    append(std::make_unique<EmptyStatement>());
}

void SystemBuilder::openFor() {}

void SystemBuilder::closeFor()
{
    // The body is the last statement appended; step, condition and init lie on the expression
    // stack in that order from the top.
    std::unique_ptr<Statement> body = takeLastStatement();
    ExpressionHandle step = expressions.get(0);
    ExpressionHandle condition = expressions.get(1);
    ExpressionHandle init = expressions.get(2);
    expressions.pop(3);
    append(std::make_unique<ForStatement>(init, condition, step, std::move(body)));
}

void SystemBuilder::iterationBegin(const char* name)
{
    // The loop variable's type is popped and an empty entry pushed, so the matching iterationEnd
    // has something to pop.
    if (currentFunction == nullptr) {
        popType();
        iterations.push_back(nullptr);
        throw TypeException("%s", "Loops are only allowed inside functions");
    }
    pushScope();
    // The loop variable is declared in a scope of its own, and the loop's body stays null until
    // iterationEnd.
    declareVariable(name, 0, false);
    endVariableDeclaration();
    // Only a variable of this very scope is the loop's: an outer one of the
    // same name must not be taken when the declaration was refused.
    int32_t index = frame.getIndexOf(name);
    if (index == -1) {
        iterations.push_back(nullptr);
        throw TypeException("%s", "The loop variable could not be declared");
    }
    auto made = std::make_unique<IterationStatement>(frame.getSymbol(index), frame, nullptr);
    IterationStatement* const loop = made.get();
    loop->position = position;
    // Room first: once the loop is in its block, nothing below can fail.
    if (iterations.size() == iterations.capacity())
        iterations.reserve(2 * iterations.size() + 4);
    append(std::move(made));
    iterations.push_back(loop);
}

void SystemBuilder::iterationEnd(const char*)
{
    if (iterations.empty())
        return;
    IterationStatement* loop = iterations.back();
    if (loop != nullptr) {
        // takeLastStatement returns an empty statement when the loop itself is still last, that is
        // when no body followed.
        std::unique_ptr<Statement> body = takeLastStatement();
        iterations.pop_back();
        loop->body = body.release();
    } else {
        iterations.pop_back();
    }
    // Matches the pushScope of iterationBegin, which only runs inside a function.
    if (currentFunction != nullptr)
        popScope();
}

void SystemBuilder::openWhile() {}

void SystemBuilder::closeWhile()
{
    // The body comes from the open block and the condition from the expression stack, so the two
    // takes do not depend on each other.
    std::unique_ptr<Statement> body = takeLastStatement();
    ExpressionHandle condition = popExpression();
    append(std::make_unique<WhileStatement>(condition, std::move(body)));
}

void SystemBuilder::openDoWhile() {}

void SystemBuilder::closeDoWhile()
{
    std::unique_ptr<Statement> body = takeLastStatement();
    ExpressionHandle condition = popExpression();
    append(std::make_unique<DoWhileStatement>(std::move(body), condition));
}

void SystemBuilder::openIf() {}

void SystemBuilder::openElse() {}

void SystemBuilder::closeIf(bool hasElse)
{
    // The else branch was appended last, so it is taken before the then branch.
    std::unique_ptr<Statement> otherwise = hasElse ? takeLastStatement() : nullptr;
    std::unique_ptr<Statement> then = takeLastStatement();
    ExpressionHandle condition = popExpression();
    append(std::make_unique<IfStatement>(condition, std::move(then), std::move(otherwise)));
}

void SystemBuilder::addBreakStatement()
{
    append(std::make_unique<BreakStatement>());
}

void SystemBuilder::addContinueStatement()
{
    append(std::make_unique<ContinueStatement>());
}

void SystemBuilder::openSwitch()
{
    // The value is popped even outside a function; switch, case and default blocks share the
    // enclosing scope instead of opening one.
    ExpressionHandle value = popExpression();
    if (currentFunction != nullptr)
        openOwnedBlock(std::make_unique<SwitchStatement>(frame, value), false);
}

void SystemBuilder::closeSwitch()
{
    closeInnerBlock();
}

void SystemBuilder::openCase()
{
    ExpressionHandle value = popExpression();
    if (currentFunction != nullptr)
        openOwnedBlock(std::make_unique<CaseStatement>(frame, value), false);
}

void SystemBuilder::closeCase()
{
    closeInnerBlock();
}

void SystemBuilder::openDefault()
{
    if (currentFunction != nullptr)
        openOwnedBlock(std::make_unique<DefaultStatement>(frame), false);
}

void SystemBuilder::closeDefault()
{
    closeInnerBlock();
}

void SystemBuilder::addExpressionStatement()
{
    append(std::make_unique<ExprStatement>(popExpression()));
}

void SystemBuilder::addReturnStatement(bool hasValue)
{
    if (hasValue)
        append(std::make_unique<ReturnStatement>(popExpression()));
    else
        append(std::make_unique<ReturnStatement>());
}

void SystemBuilder::callBegin(const char* name)
{
    ExpressionBuilder::callBegin(name);
    SymbolHandle callee;
    // Only a call of the function being built is refused; calls through other functions are not
    // checked here.
    if (currentFunction != nullptr && resolve(name, callee) && callee == currentFunction->symbol)
        throw TypeException("%s", "recursion is not allowed");
}

// ---- instances, system line and the rest ----

void SystemBuilder::instanceBegin(const char*, const char*) {}

void SystemBuilder::instanceEnd(const char* name, const char* templateName, int32_t argumentCount)
{
    // The last argument is taken from the top. For a template with parameters a and b given x and
    // y, the loop maps b to y, then a to x; with x, y and z the extra z is popped first, and with
    // only x, a gets x and b stays unmapped.
    size_t count = static_cast<size_t>(std::max(argumentCount, 0));
    SymbolHandle symbol;
    if (!resolve(templateName, symbol)) {
        expressions.pop(count);
        throw TypeException("%s", "Unknown identifier");
    }
    if (baseOf(symbol.getType()) != TypeHandle::templateBase()) {
        expressions.pop(count);
        throw TypeException("Not a template: %s", templateName);
    }
    TemplateDecl* templ = static_cast<TemplateDecl*>(symbol.getData());
    ScopeHandle parameters = symbol.getType().getParameters();
    size_t p = parameters.empty() ? 0 : static_cast<size_t>(parameters.getSize());
    if (count < p)
        addError("Too few arguments");
    if (count > p) {
        addError("Too many arguments");
        expressions.pop(count - p);
        count = p;
    }
    // The name is checked against the globals after the arguments are counted, and the remaining
    // arguments are popped before throwing.
    if (system->getGlobals().scope.getIndexOf(name) != -1) {
        expressions.pop(count);
        throw TypeException("Duplicate definition of identifier %s", name);
    }
    InstanceDecl* instance = system->addInstance(name, templ);
    for (size_t i = count; i-- > 0;)
        instance->mapping[parameters.getSymbol(static_cast<int32_t>(i))] = popExpression();
}

void SystemBuilder::addSystemProcess(const char* name)
{
    SymbolHandle symbol;
    if (!resolve(name, symbol))
        throw TypeException("No such template: %s", name);
    // Non-template symbols are rejected by addProcess, which also rewrites the resolved handle.
    system->addProcess(symbol);
}

void SystemBuilder::modelEnd() {}

void SystemBuilder::setBeforeUpdate()
{
    system->setBeforeUpdate(popExpression());
}

void SystemBuilder::setAfterUpdate()
{
    system->setAfterUpdate(popExpression());
}

// All three priority callbacks throw, so any priority declaration ends with an error.
void SystemBuilder::priorityFirst(const char*)
{
    throw TypeException("%s", "Priority syntax disabled");
}

void SystemBuilder::priorityEqual(const char*)
{
    throw TypeException("%s", "Priority syntax disabled");
}

void SystemBuilder::priorityHigher(const char*)
{
    throw TypeException("%s", "Priority syntax disabled");
}

}  // namespace KLOB
