// The Compiler's functions and statements: function bodies, the statement
// visitor (loops, blocks with their local cells, if, return), the frame
// initialisation of the global frame and of each process with its
// parameters bound, and the cells of local variables with the ranges of
// their types.
#include "model/bytecodecompiler.h"

#include <climits>
#include <string>
#include <utility>

#include "model/accessanalysis.h"
#include "model/bytecodecompiler_shared.h"
#include "model/errors.h"
#include "model/int32arithmetic.h"
#include "model/membernames.h"

using namespace KLOB;
using namespace bytecodecompiler;

// Records the entry address as a constant cell named by the function's symbol, then makes that
// cell the scope, so the body's local cells are added beneath it. The return type is held for
// visitReturnStatement. If emitting throws, the scope and the return type are reset before the
// exception is rethrown, so the compiler is left as it was before the call.
void Compiler::compileFunction(FunctionDecl& function)
{
    int32_t entry = currentAddress();
    Variable* fv = variables->addConstant(scope, function.symbol, entry);
    Variable* outer = scope;
    scope = fv;
    TypeHandle type = function.symbol.getType();
    returnType = type.empty() ? TypeHandle() : type.getReturnType();
    try {
        if (function.body != nullptr)
            emitStatement(function.body);
    } catch (...) {
        scope = outer;
        returnType = TypeHandle();
        throw;
    }
    scope = outer;
    returnType = TypeHandle();
    // Every body ends in a return: a path that ends without one gives 0
    // instead of running on into the code that follows.
    emit(OP_PUSH).emit(0).emit(OP_RETURN);
}

// Emits one program that fills the global frame with no arguments bound and then halts. The
// returned expression runs that code from its entry address.
ObjectHandle<Expression> Compiler::compileInitialiser(declarations_t& declarations)
{
    int32_t entry = currentAddress();
    emitFrameInitialisation(declarations.scope, valuation_t());
    emit(OP_HALT);
    return ObjectHandle<Expression>(new ProgramExpression(program, entry));
}

// Walks the frame's symbols in declaration order. A symbol is skipped if it has no type or no
// child cell under the current scope. A process, or an array of processes, recurses into its
// template's scope with its own cell as the scope and its arguments as the mapping. A cell whose
// innermost type is int, bool or record is given code. All other types, clocks for example, get no
// code here.
void Compiler::emitFrameInitialisation(const ScopeHandle& frame, const valuation_t& mapping)
{
    for (int32_t k = 0; k < frame.getSize(); ++k) {
        SymbolHandle symbol = frame.getSymbol(k);
        TypeHandle type = symbol.getType();
        Variable* v = scope == nullptr ? nullptr : scope->findChild(symbol);
        if (v == nullptr || type.empty())
            continue;
        // Looks through arrays to the element type, so an array of processes or ints takes the
        // same branch as a single one.
        TypeHandle inner = type;
        while (hasBase(inner, TypeHandle::arrayBase()))
            inner = inner.getSub();
        if (hasBase(inner, TypeHandle::processBase())) {
            auto* process = static_cast<ProcessDecl*>(symbol.getData());
            if (process == nullptr || process->templ == nullptr)
                continue;
            // Sizes and ranges inside the template may use its parameters.
            Interpreter local(valuation->getValuation());
            local.addValuation(process->mapping);
            // The scope and valuation are swapped for the recursion and put back on both the
            // normal and the exceptional path.
            Variable* outer = scope;
            const Interpreter* outerValuation = valuation;
            scope = v;
            valuation = &local;
            try {
                emitFrameInitialisation(process->templ->scope, process->mapping);
            } catch (...) {
                scope = outer;
                valuation = outerValuation;
                throw;
            }
            scope = outer;
            valuation = outerValuation;
        } else if (hasBase(inner, TypeHandle::intBase()) || hasBase(inner, TypeHandle::boolBase()) ||
                   hasBase(inner, TypeHandle::recordBase())) {
            auto argument = mapping.find(symbol);
            // An argument bound in the mapping takes precedence over the declaration's
            // initialiser. With neither, the cell gets its type's default.
            if (argument == mapping.end()) {
                auto* declaration = static_cast<VariableDecl*>(symbol.getData());
                if (declaration != nullptr && !declaration->initialiser.empty()) {
                    emitLine(declaration->initialiser);
                    emitInitialisation(v, declaration->initialiser, type);
                } else
                    emitDefaultInitialisation(v, type);
            } else if (!type.hasPrefix(PrefixReference)) {
                emitLine(argument->second);
                emitInitialisation(v, argument->second, type);
            }
        }
    }
}

// A list initialiser is split element by element. Element k goes to child cell k, typed by the
// array's element type or by record field k. A child that is missing is skipped. For example,
// {1,2} into int[2] emits two scalar assignments.
void Compiler::emitInitialisation(Variable* v, const ExpressionHandle& init, const TypeHandle& type)
{
    if (init.getKind() == KindList) {
        ScopeHandle fields = hasBase(type, TypeHandle::recordBase()) ? type.getRecordFields() : ScopeHandle();
        for (int32_t k = 0; k < init.getSize(); ++k) {
            Variable* child = v->getChild(k);
            if (child == nullptr)
                continue;
            TypeHandle sub;
            if (hasBase(type, TypeHandle::arrayBase()))
                sub = type.getSub();
            else if (!fields.empty() && k < fields.getSize())
                sub = fields.getSymbol(k).getType();
            emitInitialisation(child, init[k], sub);
        }
        return;
    }
    // The target's index is pushed before the value. The assign opcode is chosen by whether the
    // expression left an address or a value, and the POP drops the assignment's result.
    emit(OP_PUSH).emit(v->index);
    Leaves left = emitExpression(init);
    if (hasBase(type, TypeHandle::boolBase())) {
        // A boolean holds 0 or 1 whatever integer initialises it.
        if (left == Leaves::address)
            emit(OP_LOADVAR);
        // Two NOTs turn any nonzero value into 1 and leave 0 as 0. For example, 5 becomes 0 and
        // then 1.
        emit(OP_NOT).emit(OP_NOT);
        left = Leaves::value;
    }
    emit(left == Leaves::address ? OP_ASSIGNN : OP_ASSIGN);
    emit(OP_POP);
}

// An int starts at 0 if its range holds 0, and otherwise at its lower bound, so int[3,7] starts at
// 3. A bool starts at 0. Array elements are filled with the element type. Record child k is filled
// with field k's type until either the children or the fields run out.
void Compiler::emitDefaultInitialisation(Variable* v, const TypeHandle& type)
{
    if (hasBase(type, TypeHandle::intBase())) {
        IntRange range = rangeOfType(type);
        emit(OP_PUSH).emit(v->index).emit(OP_PUSH).emit(range.contains(0) ? 0 : range.lower);
        emit(OP_ASSIGN).emit(OP_POP);
    } else if (hasBase(type, TypeHandle::boolBase()))
        emit(OP_PUSH).emit(v->index).emit(OP_PUSH).emit(0).emit(OP_ASSIGN).emit(OP_POP);
    else if (hasBase(type, TypeHandle::arrayBase())) {
        for (Variable* child = v->firstChild; child != nullptr; child = child->nextSibling)
            emitDefaultInitialisation(child, type.getSub());
    } else if (hasBase(type, TypeHandle::recordBase())) {
        ScopeHandle fields = type.getRecordFields();
        int32_t k = 0;
        for (Variable* child = v->firstChild; child != nullptr && k < fields.getSize(); child = child->nextSibling)
            emitDefaultInitialisation(child, fields.getSymbol(k++).getType());
    }
}

// Builds the tree of cells for one declared variable; a type nested deeper than maxCompileNesting
// is refused. Arrays and records become constant cells with value 0 whose children are the
// elements or fields. Ints become static cells bounded by their range, and bools become static
// cells bounded by 0..1. Any other base is reported as a Bug.
Variable* Compiler::addLocalVariable(Variable* parent, const TypeHandle& type, const std::string& name,
                                     const SymbolHandle& symbol, int depth)
{
    if (depth > maxCompileNesting)
        refuseDeepType();
    if (type.empty())
        throw Bug("Invalid variable type");
    // A reference becomes a single static cell ranged 0..INT32_MAX.
    if (type.hasPrefix(PrefixReference))
        return variables->addStatic(parent, symbol, name, 0, INT32_MAX);
    if (hasBase(type, TypeHandle::arrayBase())) {
        // The size is evaluated with the current valuation. A size of 0 or less gives an array
        // cell with no children.
        int32_t size = valuation->evaluate(type.getArraySize());
        Variable* array = variables->addConstant(parent, symbol, 0);
        for (int32_t k = 0; k < size; ++k)
            addLocalVariable(array, type.getSub(), elementName(name, k), SymbolHandle(), depth + 1);
        return array;
    }
    if (hasBase(type, TypeHandle::recordBase())) {
        Variable* record = variables->addConstant(parent, symbol, 0);
        ScopeHandle fields = type.getRecordFields();
        for (int32_t k = 0; k < fields.getSize(); ++k) {
            SymbolHandle field = fields.getSymbol(k);
            addLocalVariable(record, field.getType(), fieldName(name, field.getName()), field, depth + 1);
        }
        return record;
    }
    if (hasBase(type, TypeHandle::intBase())) {
        IntRange range = rangeOfType(type);
        return variables->addStatic(parent, symbol, name, range.lower, range.upper);
    }
    if (hasBase(type, TypeHandle::boolBase()))
        return variables->addStatic(parent, symbol, name, 0, 1);
    throw Bug("Invalid variable type");
}

// A type without both bounds gets -32767..32767.
IntRange Compiler::rangeOfType(const TypeHandle& type) const
{
    std::pair<ExpressionHandle, ExpressionHandle> bounds = type.getRange();
    if (bounds.first.empty() || bounds.second.empty())
        return IntRange(-32767, 32767);
    // Literal bounds, the default range of int among them, need no
    // interpreter.
    IntRange range = bounds.first.getKind() == KindConstant && bounds.second.getKind() == KindConstant
                         ? IntRange(bounds.first.getValue(), bounds.second.getValue())
                         : valuation->evaluateRange(bounds);
    // An empty range is raised to one value. For example, int[5,2] becomes 5..5, so default
    // initialisation and cell bounds stay consistent.
    if (range.upper < range.lower)
        range.upper = range.lower;
    return range;
}

void Compiler::emitStatement(Statement* statement)
{
    if (statement == nullptr)
        return;
    // The depth counter is reset to 0 before refusing, so it is not left raised after the refusal.
    if (++statementDepth > maxCompileNesting) {
        statementDepth = 0;
        refuseDeepNesting();
    }
    try {
        statement->accept(this);
    } catch (...) {
        --statementDepth;
        throw;
    }
    --statementDepth;
}

int Compiler::visitEmptyStatement(EmptyStatement*)
{
    return 0;
}

int Compiler::visitExprStatement(ExprStatement* statement)
{
    if (statement->expr.empty())
        return 0;
    emitLine(statement->expr);
    // The expression's result is popped so that statements leave the stack as they found it.
    emitExpression(statement->expr);
    emit(OP_POP);
    return 0;
}

int Compiler::visitForStatement(ForStatement* statement)
{
    if (!statement->init.empty()) {
        emitLine(statement->init);
        emitExpression(statement->init);
        emit(OP_POP);
    }
    // The loop address is taken before the condition, so each pass re-evaluates it. Without a
    // condition no exit jump is emitted, and the loop leaves only by a return.
    int32_t loop = currentAddress();
    int32_t exit = -1;
    if (!statement->cond.empty()) {
        emitLine(statement->cond);
        emitValue(statement->cond);
        emit(OP_JMPZ);
        // The jump operand is reserved now and patched once the address after the back jump is
        // known.
        exit = reserve(1);
    }
    emitStatement(statement->body);
    if (!statement->step.empty()) {
        emitLine(statement->step);
        emitExpression(statement->step);
        emit(OP_POP);
    }
    emit(OP_JMP).emit(loop);
    if (exit >= 0)
        patch(exit, currentAddress());
    return 0;
}

int Compiler::visitIterationStatement(IterationStatement* statement)
{
    TypeHandle type = statement->symbol.getType();
    if (!hasBase(type, TypeHandle::intBase()))
        throw Bug("Compiler::visitIterationStatement(): Iterations only supported for INTs at this moment!");
    IntRange range = valuation->evaluateRange(type.getRange());
    if (range.upper < range.lower)
        return 0;
    Variable* r = addLocalVariable(scope, type, statement->symbol.getName(), statement->symbol);
    emitInitialisation(r, type.getRange().first, type);
    emit(OP_PUSH).emit(r->index);
    int32_t loop = currentAddress();
    emitStatement(statement->body);
    emit(OP_LOADVAR).emit(OP_PUSH).emit(negatedWrapping(range.upper)).emit(OP_PLUS).emit(OP_JMPZ);
    int32_t exit = reserve(1);
    emit(OP_PUSH).emit(r->index).emit(OP_PUSH).emit(1).emit(OP_INCREMENT).emit(OP_JMP).emit(loop);
    patch(exit, currentAddress());
    return 0;
}

int Compiler::visitWhileStatement(WhileStatement* statement)
{
    // The condition is checked at the top, so the body may run zero times.
    int32_t loop = currentAddress();
    emitLine(statement->cond);
    emitValue(statement->cond);
    emit(OP_JMPZ);
    int32_t exit = reserve(1);
    emitStatement(statement->body);
    emit(OP_JMP).emit(loop);
    patch(exit, currentAddress());
    return 0;
}

int Compiler::visitDoWhileStatement(DoWhileStatement* statement)
{
    int32_t loop = currentAddress();
    emitStatement(statement->body);
    emitLine(statement->cond);
    emitValue(statement->cond);
    // NOT turns a true condition into 0, so JMPZ jumps back while the condition holds. For
    // example, a condition of 1 becomes 0 and the loop repeats.
    emit(OP_NOT).emit(OP_JMPZ).emit(loop);
    return 0;
}

int Compiler::visitBlockStatement(BlockStatement* statement)
{
    // Local cells are added under the current scope in declaration order and initialised before
    // any of the block's statements run. A symbol without a VariableDecl gets a cell but no
    // initialising code.
    ScopeHandle frame = statement->getScope();
    for (int32_t k = 0; !frame.empty() && k < frame.getSize(); ++k) {
        SymbolHandle symbol = frame.getSymbol(k);
        TypeHandle type = symbol.getType();
        // Type names declared in a block name no cell.
        if (hasBase(type, TypeHandle::typedefBase()))
            continue;
        Variable* v = addLocalVariable(scope, type, symbol.getName(), symbol);
        auto* declaration = static_cast<VariableDecl*>(symbol.getData());
        if (declaration == nullptr)
            continue;
        if (declaration->initialiser.empty())
            emitDefaultInitialisation(v, type);
        else {
            emitLine(declaration->initialiser);
            emitInitialisation(v, declaration->initialiser, type);
        }
    }
    for (Statement* s : statement->statements)
        emitStatement(s);
    return 0;
}

int Compiler::visitSwitchStatement(SwitchStatement*)
{
    throw Bug("Not implemented");
}
int Compiler::visitCaseStatement(CaseStatement*)
{
    throw Bug("Not implemented");
}
int Compiler::visitDefaultStatement(DefaultStatement*)
{
    throw Bug("Not implemented");
}
int Compiler::visitBreakStatement(BreakStatement*)
{
    throw Bug("Not implemented");
}
int Compiler::visitContinueStatement(ContinueStatement*)
{
    throw Bug("Not implemented");
}

int Compiler::visitIfStatement(IfStatement* statement)
{
    emitLine(statement->cond);
    emitValue(statement->cond);
    // A false condition jumps to the else target. With an else branch, the true branch ends in a
    // jump over it, and both operands are patched once their targets are known.
    emit(OP_JMPZ);
    int32_t elseTarget = reserve(1);
    emitStatement(statement->trueCase);
    if (statement->falseCase != nullptr) {
        emit(OP_JMP);
        int32_t end = reserve(1);
        patch(elseTarget, currentAddress());
        emitStatement(statement->falseCase);
        patch(end, currentAddress());
    } else
        patch(elseTarget, currentAddress());
    return 0;
}

int Compiler::visitReturnStatement(ReturnStatement* statement)
{
    // A return without a value gives 0, the same result as the return that compileFunction
    // appends.
    if (statement->value.empty())
        emit(OP_PUSH).emit(0);
    else {
        emitLine(statement->value);
        emitValue(statement->value);
        // A boolean result is 0 or 1, as a stored boolean is.
        if (hasBase(returnType, TypeHandle::boolBase()))
            emit(OP_NOT).emit(OP_NOT);
    }
    emit(OP_RETURN);
    return 0;
}
