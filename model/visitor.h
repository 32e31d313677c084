// Double-dispatch walks over the compiled model (ModelVisitor over System,
// Process, ControlState and Transition, through ModelElement::accept), its
// integer expressions (ExpressionVisitor) and its property formulas
// (TCTLVisitor, the deadlock predicates included).  Every visit does nothing
// by default, so a visitor overrides only what it needs; a compound node
// has its parts accept the visitor before it visits itself.  The engine's
// NormalisationInfo gathers its clock bounds this way.  Header only.
#ifndef MODEL_VISITOR_H
#define MODEL_VISITOR_H

class System;
class Process;
class ControlState;
class Transition;

class Product;
class CommaExpression;
class Constant;
class Expression;
class StateExpression;
class NotExpression;

class CDDDeadlockExpr;
class NotDeadlockExpr;
class ClockExpr;
class AndExpr;
class OrExpr;
class TCTLExpressionAdaptor;

class ModelVisitor
{
public:
    ModelVisitor() = default;
    virtual ~ModelVisitor() = default;
    virtual void visitSystem(System*) {}
    virtual void visitProcess(Process*) {}
    virtual void visitControlState(ControlState*) {}
    virtual void visitTransition(Transition*) {}
};

class ExpressionVisitor
{
public:
    ExpressionVisitor() = default;
    virtual ~ExpressionVisitor() = default;
    virtual void visitProduct(Product*) {}
    virtual void visitCommaExpression(CommaExpression*) {}
    virtual void visitConstant(Constant*) {}
    virtual void visitOther(Expression*) {}
    virtual void visitStateExpression(StateExpression*) {}
    virtual void visitNotExpression(NotExpression*) {}
};

class TCTLVisitor
{
public:
    TCTLVisitor() = default;
    virtual ~TCTLVisitor() = default;
    virtual void visitCDDDeadlockExpr(CDDDeadlockExpr*) {}
    virtual void visitNotDeadlockExpr(NotDeadlockExpr*) {}
    virtual void visitClockExpr(ClockExpr*) {}
    virtual void visitAndExpr(AndExpr*) {}
    virtual void visitOrExpr(OrExpr*) {}
    virtual void visitTCTLExpressionAdaptor(TCTLExpressionAdaptor*) {}
};

// A record of the compiled model that a ModelVisitor can walk.
class ModelElement
{
public:
    virtual ~ModelElement() = default;
    // Has the visitor visit what the element holds (a system's processes, a process's locations and edges), then it.
    virtual void accept(ModelVisitor& visitor) = 0;
};

#endif
