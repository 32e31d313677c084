// The type rules of expressions: typing trees bottom-up, the operators on
// clocks, differences and constraints, left values, assignment, inline if
// and call arguments.
#include <utility>
#include <vector>

#include "modellang/typechecker.h"
#include "zones/bounds.h"

namespace KLOB {

namespace {

TypeHandle baseOf(const TypeHandle& type)
{
    // An empty type maps to an empty handle, so callers can compare the result with the base
    // constants without testing for empty first.
    return type.empty() ? TypeHandle() : type.getBase();
}

TypeHandle baseOf(const ExpressionHandle& e)
{
    return e.empty() ? TypeHandle() : baseOf(e.getType());
}

// Out-of-range positions give an empty handle, so typeNode can take children 0 and 1 of every
// node, unary or leaf, and let each rule test what it needs.
ExpressionHandle childOf(const ExpressionHandle& e, int32_t i)
{
    if (e.empty() || i < 0 || i >= e.getSize())
        return ExpressionHandle();
    return e.get(i);
}

// Bool counts as integer here, so every rule built on this also takes bool operands.
bool isIntegerType(const TypeHandle& type)
{
    TypeHandle base = baseOf(type);
    return base == TypeHandle::intBase() || base == TypeHandle::boolBase();
}

bool hasPrefix(const TypeHandle& type, uint32_t bits)
{
    return !type.empty() && type.hasPrefix(bits);
}

// Peels every array level, e.g. int[3][4] gives int; isLValue uses it to compare element ranges of
// arrays.
TypeHandle stripArrays(TypeHandle type)
{
    while (!type.empty() && type.getBase() == TypeHandle::arrayBase())
        type = type.getSub();
    return type;
}

// Two records match only when their field lists compare equal; this serves == and != over records,
// assignment and inline if.
bool sameFields(const TypeHandle& a, const TypeHandle& b)
{
    return baseOf(a) == TypeHandle::recordBase() && baseOf(b) == TypeHandle::recordBase() &&
           a.getRecordFields() == b.getRecordFields();
}

}  // namespace

bool TypeChecker::isVoid(const ExpressionHandle& e)
{
    return baseOf(e) == TypeHandle::voidBase();
}

bool TypeChecker::isInteger(const ExpressionHandle& e)
{
    return !e.empty() && isIntegerType(e.getType());
}

bool TypeChecker::isClock(const ExpressionHandle& e)
{
    return baseOf(e) == TypeHandle::clockBase();
}

bool TypeChecker::isRecord(const ExpressionHandle& e)
{
    return baseOf(e) == TypeHandle::recordBase();
}

bool TypeChecker::isDiff(const ExpressionHandle& e)
{
    return baseOf(e) == TypeHandle::diffBase();
}

bool TypeChecker::isInvariant(const ExpressionHandle& e)
{
    // An empty expression counts as an invariant, and so as a guard and a constraint too, which
    // lets an absent invariant or guard pass; integers are invariants as well.
    return e.empty() || baseOf(e) == TypeHandle::invariantBase() || isInteger(e);
}

bool TypeChecker::isGuard(const ExpressionHandle& e)
{
    return baseOf(e) == TypeHandle::guardBase() || isInvariant(e);
}

bool TypeChecker::isConstraint(const ExpressionHandle& e)
{
    return baseOf(e) == TypeHandle::constraintBase() || isGuard(e);
}

// The numbers order channels for argument passing: urgent 0, broadcast 1, plain 2, with urgent
// winning when both prefixes are set; checkArgument refuses an argument whose number is below its
// parameter's, e.g. an urgent channel for a plain parameter.
int32_t TypeChecker::channelKind(const TypeHandle& channel)
{
    if (hasPrefix(channel, PrefixUrgent))
        return 0;
    if (hasPrefix(channel, PrefixBroadcast))
        return 1;
    return 2;
}

bool TypeChecker::computeExpressionType(ExpressionHandle expression)
{
    if (expression.empty())
        return true;
    // Post-order over an explicit stack: long sums make deep trees.  The
    // stack is the checker's, kept between calls; a call made while a node
    // is typed works above the frames of its caller.
    const size_t base = typingFrames.size();
    // The root frame of this call sits at index base; everything above it belongs to this walk.
    typingFrames.push_back({expression, 0, false});
    bool result = true;
    while (typingFrames.size() > base) {
        TypingFrame& top = typingFrames.back();
        // Children are pushed one at a time, so a node is typed only after all its children have
        // been.
        if (top.next < top.e.getSize()) {
            ExpressionHandle child = top.e.get(top.next++);
            // Empty children are skipped; the parent's rule then sees them as empty through
            // childOf.
            if (!child.empty())
                typingFrames.push_back({child, 0, false});
            continue;
        }
        // The node is copied and failed is read before typeNode runs, because typeNode may call
        // computeExpressionType again, whose pushes can reallocate the vector and leave top
        // dangling.
        ExpressionHandle e = top.e;
        // A node with a failed child is not typed, so one error does not bring a chain of
        // follow-on errors at every ancestor.
        bool ok = !top.failed && typeNode(e);
        typingFrames.pop_back();
        // Only the root's outcome is returned; an inner failure only marks its parent's frame.
        if (typingFrames.size() == base)
            result = ok;
        else if (!ok)
            typingFrames.back().failed = true;
    }
    return result;
}

bool TypeChecker::typeValueOperator(ExpressionHandle e, const ExpressionHandle& a, const ExpressionHandle& b)
{
    const int32_t kind = e.getKind();
    TypeHandle type;
    // Two integer operands give int for every value operator, comparisons and && and || included,
    // before any clock rule is tried.
    if (isInteger(a) && isInteger(b)) {
        type = TypeHandle::intBase();
    } else if ((kind == KindEqual || kind == KindNotEqual) && sameFields(a.getType(), b.getType())) {
        type = TypeHandle::intBase();
    } else {
        type = operatorType(a, kind, b);
        if (type.empty()) {
            reportError(e, "Invalid operands to binary operator");
            return false;
        }
        // Only the comparison kinds from KindLess to KindGreater are bound-checked; clock sums
        // like x + 3 are checked when they reach a comparison.
        if (kind >= KindLess && kind <= KindGreater && !clockBoundInRange(e))
            return false;
    }
    e.setType(type);
    return true;
}

bool TypeChecker::typeAssignment(ExpressionHandle e, const ExpressionHandle& a, const ExpressionHandle& b)
{
    if (e.getKind() == KindAssign) {
        // Plain = accepts integer into int, bool or clock, and records with equal fields; see
        // isAssignable.
        if (a.empty() || b.empty() || !isAssignable(a.getType(), b.getType())) {
            reportError(e, "Incompatible types");
            return false;
        }
    } else if (!isInteger(a) || !isInteger(b)) {
        reportError(e, "Non-integer types must use regular assignment operator.");
        return false;
    }
    // The type test comes first, so an ill-typed assignment to a constant reports the type error,
    // not the left-value one.
    if (!isLValue(a)) {
        reportError(a, "Left hand side value expected");
        return false;
    }
    // Assigning a constant to a clock, e.g. x = 5, must fit the zones just as a bound does.
    if (e.getKind() == KindAssign && isClock(a) && isInteger(b) && !clockBoundInRange(e))
        return false;
    // The assignment takes the type of its left side, so a = b = c types from the inside out.
    e.setType(a.getType());
    return true;
}

bool TypeChecker::typeNode(ExpressionHandle e)
{
    int32_t kind = e.getKind();
    ExpressionHandle a = childOf(e, 0);
    ExpressionHandle b = childOf(e, 1);
    // Value operators and assignments are sorted out before the switch, which then holds only the
    // unary, index, inline if, comma and call rules.
    if (isValueOperator(kind))
        return typeValueOperator(e, a, b);
    if (isAssignment(kind))
        return typeAssignment(e, a, b);
    TypeHandle type;
    switch (kind) {
    case KindNot:
        if (isInteger(a)) {
            type = TypeHandle::intBase();
        } else if (isConstraint(a)) {
            type = TypeHandle::constraintBase();
        } else {
            reportError(e, "Invalid operation for type");
            return false;
        }
        break;
    case KindRate:
        reportError(e, "Rate expressions are not supported");
        return false;
    case KindArrayIndex:
        return typeArrayIndex(e);
    case KindPostIncrement:
    case KindPreIncrement:
    case KindPostDecrement:
    case KindPreDecrement:
        // The test is on the int base itself, so bool variables cannot be incremented, though
        // unary minus below takes them.
        if (baseOf(a) != TypeHandle::intBase()) {
            reportError(e, "Argument must be an integer value");
            return false;
        }
        if (!isLValue(a)) {
            reportError(a, "Left hand side value expected");
            return false;
        }
        type = TypeHandle::intBase();
        break;
    case KindUnaryMinus:
        if (!isInteger(a)) {
            reportError(e, "Invalid operation for type");
            return false;
        }
        type = TypeHandle::intBase();
        break;
    case KindInlineIf: {
        ExpressionHandle c = childOf(e, 2);
        if (!isInteger(a)) {
            reportError(e, "First argument of inline if must be an integer");
            return false;
        }
        if (b.empty() || c.empty() || !areInlineIfCompatible(b.getType(), c.getType())) {
            reportError(e, "Incompatible arguments to inline if");
            return false;
        }
        // The result has the first branch's type; with an int and a bool branch that is whichever
        // comes first.
        type = b.getType();
        break;
    }
    case KindComma:
        for (const ExpressionHandle& operand : {a, b}) {
            // Void is allowed so that calls of void functions can stand in comma lists; the list
            // takes the right operand's type.
            if (!isInteger(operand) && !isClock(operand) && !isRecord(operand) && !isVoid(operand)) {
                reportError(e, "Arguments must be of integer, clock or record type");
                return false;
            }
        }
        type = b.getType();
        break;
    case KindCall:
        if (baseOf(a) != TypeHandle::functionBase()) {
            reportError(a.empty() ? e : a, "A function name was expected here");
            return false;
        }
        // The call keeps the type its builder gave; argument errors are reported but do not fail
        // the node, so typing of the enclosing expression goes on.
        checkCall(e);
        return true;
    default:
        // Identifiers, constants, member access, lists, synchronisations,
        // the deadlock predicate and property kinds keep their builders' type.
        return true;
    }
    e.setType(type);
    return true;
}

bool TypeChecker::typeArrayIndex(ExpressionHandle e)
{
    ExpressionHandle array = childOf(e, 0);
    ExpressionHandle index = childOf(e, 1);
    // Index and array errors are both reported before returning, so one bad index in a non-array
    // gives two findings.
    bool badIndex = !isInteger(index);
    if (badIndex)
        reportError(index.empty() ? e : index, "Integer expected here");
    if (baseOf(array) != TypeHandle::arrayBase()) {
        reportError(array.empty() ? e : array, "Array expected here");
        return false;
    }
    TypeHandle element = array.getType().getSub();
    if (!badIndex) {
        try {
            int32_t value = constants().evaluate(index);
            // A negative constant index is refused before the size is evaluated, so it is caught
            // even when the size is not a constant.
            if (value < 0) {
                reportError(index, "Array index out of range");
                return false;
            }
            int32_t size = constants().evaluate(array.getType().getArraySize());
            // E.g. a[5] on int[5]: size 5 <= value 5, out of range; a size that is not positive is
            // not tested.
            if (size > 0 && size <= value) {
                reportError(index, "Array index out of range");
                return false;
            }
        } catch (const InterpreterException&) {
            // Not a constant index or size: nothing to test now.
        }
    }
    if (badIndex)
        return false;
    e.setType(element);
    return true;
}

bool TypeChecker::clockBoundInRange(const ExpressionHandle& e)
{
    // The integer terms of both sides, those of the left side negated, wrap
    // as the compiled bound does: for an assignment that is the right side.
    uint32_t bound = 0;
    // Each pending entry is a term and whether it lies on the left side of the comparison.
    std::vector<std::pair<ExpressionHandle, bool>> pending{{childOf(e, 0), true}, {childOf(e, 1), false}};
    try {
        while (!pending.empty()) {
            auto [t, left] = pending.back();
            pending.pop_back();
            if (t.empty())
                continue;
            if (isInteger(t)) {
                const uint32_t value = static_cast<uint32_t>(constants().evaluate(t));
                // E.g. x - 3 < 5: x is a clock and adds nothing, 3 is pushed with its sign flipped
                // by the minus and adds 3, and 5 on the right adds 5, so the bound is 8, that is x
                // < 8.
                bound = left ? bound - value : bound + value;
            } else if (t.getKind() == KindPlus || t.getKind() == KindMinus) {
                pending.push_back({childOf(t, 0), left});
                pending.push_back({childOf(t, 1), t.getKind() == KindMinus ? !left : left});
            }
        }
    } catch (const InterpreterException&) {
        // Known only when the model runs.
        return true;
    }
    // The wrapped unsigned sum is read back as a signed 32-bit value, the way the compiled bound
    // will hold it.
    const int64_t value = static_cast<int32_t>(bound);
    // The bound must lie strictly inside plus or minus ZONE_VALUE_LIMIT.
    if (value < ZONE_VALUE_LIMIT && value > -ZONE_VALUE_LIMIT)
        return true;
    reportError(e, "Clock bound out of range");
    return false;
}

TypeHandle TypeChecker::operatorType(const ExpressionHandle& a, int32_t kind, const ExpressionHandle& b) const
{
    bool aInt = isInteger(a);
    bool bInt = isInteger(b);
    bool aClock = isClock(a);
    bool bClock = isClock(b);
    bool aDiff = isDiff(a);
    bool bDiff = isDiff(b);
    // A difference with an integer is allowed in either order.
    bool diffInt = (aDiff && bInt) || (aInt && bDiff);
    switch (kind) {
    case KindPlus:
        // Clock plus integer, in either order, stays a clock; integer minus clock has no type.
        if ((aInt && bClock) || (aClock && bInt))
            return TypeHandle::clockBase();
        if (diffInt)
            return TypeHandle::diffBase();
        break;
    case KindMinus:
        if (aClock && bInt)
            return TypeHandle::clockBase();
        // The difference of two clocks is a diff, which can then be compared with integers.
        if (diffInt || (aClock && bClock))
            return TypeHandle::diffBase();
        break;
    case KindAnd:
        // The narrowest class both operands share wins: invariant before guard before constraint;
        // || only ever gives a constraint.
        if (isInvariant(a) && isInvariant(b))
            return TypeHandle::invariantBase();
        if (isGuard(a) && isGuard(b))
            return TypeHandle::guardBase();
        if (isConstraint(a) && isConstraint(b))
            return TypeHandle::constraintBase();
        break;
    case KindOr:
        if (isConstraint(a) && isConstraint(b))
            return TypeHandle::constraintBase();
        break;
    case KindLess:
    case KindLessEqual:
        // Upper bounds of clocks, x < 5, x < y and diffs against integers, are invariants; 5 < x
        // bounds x from below and is only a guard.
        if ((aClock && bClock) || (aClock && bInt) || diffInt)
            return TypeHandle::invariantBase();
        if (aInt && bClock)
            return TypeHandle::guardBase();
        break;
    case KindGreaterEqual:
    case KindGreater:
        // The mirror of the rule above: 5 > x is an upper bound and an invariant, x > 5 a guard.
        if ((aClock && bClock) || (aInt && bClock) || diffInt)
            return TypeHandle::invariantBase();
        // A lower bound of a clock takes an integer, not a nested constraint.
        if (aClock && bInt)
            return TypeHandle::guardBase();
        break;
    case KindEqual:
        // Clock equality is a guard and inequality a constraint, as neither can stand in an
        // invariant.
        if ((aClock && bClock) || (aClock && bInt) || (aInt && bClock) || diffInt)
            return TypeHandle::guardBase();
        break;
    case KindNotEqual:
        if ((aClock && bClock) || (aClock && bInt) || (aInt && bClock) || diffInt)
            return TypeHandle::constraintBase();
        break;
    default:
        break;
    }
    // An empty result means no rule applies; typeValueOperator reports it.
    return TypeHandle();
}

bool TypeChecker::isLValue(const ExpressionHandle& expression) const
{
    // Every expression on the list must be a left value.
    std::vector<ExpressionHandle> pending{expression};
    // Inline if adds two expressions that must both be left values, so the walk keeps a list
    // rather than one chain.
    while (!pending.empty()) {
        ExpressionHandle e = pending.back();
        pending.pop_back();
        for (;;) {
            if (e.empty())
                return false;
            int32_t kind = e.getKind();
            if (kind == KindIdentifier) {
                TypeHandle type = e.getType();
                SymbolHandle symbol = e.getSymbol();
                // The symbol's declared type wins over the expression's, and a constant identifier
                // is no left value.
                if (!symbol.empty())
                    type = symbol.getType();
                if (type.empty() || type.hasPrefix(PrefixConstant))
                    return false;
                break;
            }
            // Index, member, assignment and pre-increment results name the same storage as their
            // first child; post-increment does not and is refused.
            if (kind == KindArrayIndex || kind == KindDot || isAssignment(kind) || kind == KindPreIncrement ||
                kind == KindPreDecrement) {
                e = childOf(e, 0);
                continue;
            }
            if (kind == KindComma) {
                e = childOf(e, 1);
                continue;
            }
            if (kind == KindInlineIf) {
                ExpressionHandle first = childOf(e, 1);
                ExpressionHandle second = childOf(e, 2);
                SymbolHandle s1 = first.empty() ? SymbolHandle() : first.getSymbol();
                SymbolHandle s2 = second.empty() ? SymbolHandle() : second.getSymbol();
                TypeHandle t1 = s1.empty() ? TypeHandle() : stripArrays(s1.getType());
                // When the first branch is an int variable or int array, the second must be int
                // with the same range bound expressions, so writing through either branch keeps
                // its range; other branch types only need to be left values.
                if (baseOf(t1) == TypeHandle::intBase()) {
                    TypeHandle t2 = s2.empty() ? TypeHandle() : stripArrays(s2.getType());
                    if (baseOf(t2) != TypeHandle::intBase())
                        return false;
                    auto r1 = t1.getRange();
                    auto r2 = t2.getRange();
                    if (!r1.first.equal(r2.first) || !r1.second.equal(r2.second))
                        return false;
                }
                pending.push_back(first);
                pending.push_back(second);
                break;
            }
            return false;
        }
    }
    return true;
}

bool TypeChecker::isAssignable(const TypeHandle& target, const TypeHandle& value)
{
    TypeHandle t = baseOf(target);
    // Void and untyped targets take nothing; arrays, channels and the other bases are not
    // assignable with = either.
    if (t.empty() || t == TypeHandle::voidBase())
        return false;
    if (t == TypeHandle::clockBase() || t == TypeHandle::intBase() || t == TypeHandle::boolBase())
        return isIntegerType(value);
    if (t == TypeHandle::recordBase())
        return sameFields(target, value);
    return false;
}

bool TypeChecker::areInlineIfCompatible(TypeHandle first, TypeHandle second)
{
    for (;;) {
        TypeHandle b1 = baseOf(first);
        TypeHandle b2 = baseOf(second);
        if (b1.empty() || b2.empty())
            return false;
        // An integer branch accepts an int or a bool branch, in either order.
        if (b1 == TypeHandle::intBase() || b1 == TypeHandle::boolBase())
            return isIntegerType(second);
        if (b1 == TypeHandle::clockBase())
            return b2 == TypeHandle::clockBase();
        if (b1 == TypeHandle::channelBase())
            return b2 == TypeHandle::channelBase() && first.hasPrefix(PrefixUrgent) == second.hasPrefix(PrefixUrgent) &&
                   first.hasPrefix(PrefixBroadcast) == second.hasPrefix(PrefixBroadcast);
        if (b1 == TypeHandle::recordBase())
            return sameFields(first, second);
        // Arrays match level by level: sizes must compare equal as expressions and then the
        // element types are compared the same way.
        if (b1 == TypeHandle::arrayBase()) {
            if (b2 != TypeHandle::arrayBase() || !first.getArraySize().equal(second.getArraySize()))
                return false;
            first = first.getSub();
            second = second.getSub();
            continue;
        }
        return false;
    }
}

void TypeChecker::checkCall(const ExpressionHandle& call)
{
    ExpressionHandle callee = childOf(call, 0);
    ScopeHandle parameters = callee.getType().getParameters();
    int32_t p = parameters.empty() ? 0 : parameters.getSize();
    // The first child is the callee, so n counts the arguments.
    int32_t n = call.getSize() - 1;
    if (n < p) {
        reportError(call, "Too few arguments");
    } else if (n > p) {
        // E.g. f(a, b, c) with two parameters: p = 2, n = 3, and the error goes to child 3, the
        // third argument.
        for (int32_t i = p + 1; i <= n; ++i)
            reportError(call.get(i), "Too many arguments");
    } else {
        // Arguments are checked only when the counts match, each against its parameter's declared
        // type.
        for (int32_t i = 0; i < n; ++i)
            checkArgument(constants(), parameters.getSymbol(i).getType(), call.get(i + 1));
    }
}

void TypeChecker::checkArgument(const Interpreter& interpreter, TypeHandle p, const ExpressionHandle& a)
{
    if (p.empty() || a.empty())
        return;
    bool reference = p.hasPrefix(PrefixReference);
    bool constant = p.hasPrefix(PrefixConstant);
    bool lvalue = isLValue(a);
    TypeHandle at = a.getType();
    if (!reference) {
        // By value, a bool argument to an int parameter is treated as an int ranged 0 to 1 so the
        // base test below passes, and it is no longer a left value, so its values, not a declared
        // range, are tested.
        if (baseOf(p) == TypeHandle::intBase() && baseOf(at) == TypeHandle::boolBase()) {
            at = TypeHandle::createInteger(ExpressionHandle::createConstant(a.getPosition(), 0),
                                           ExpressionHandle::createConstant(a.getPosition(), 1));
            lvalue = false;
        } else if (baseOf(p) == TypeHandle::boolBase() && baseOf(at) == TypeHandle::intBase()) {
            at = TypeHandle::boolBase();
            lvalue = false;
        }
    }
    // A non-constant reference needs storage to bind to; a constant reference may take any value.
    if (reference && !constant && !lvalue) {
        reportError(a, "Reference parameter requires left value argument");
        return;
    }
    while (baseOf(p) == TypeHandle::arrayBase()) {
        if (baseOf(at) != TypeHandle::arrayBase()) {
            reportError(a, "Incompatible argument to array parameter");
            return;
        }
        try {
            // Each array level must have equal constant sizes; the loop ends on the element types.
            if (interpreter.evaluate(p.getArraySize()) != interpreter.evaluate(at.getArraySize()))
                reportError(a, "Parameter array size does not match argument array size");
        } catch (const InterpreterException&) {
            // Sizes that are not constants are not compared.
        }
        p = p.getSub();
        at = at.getSub();
    }
    TypeHandle base = baseOf(p);
    if (base.empty() || base != baseOf(at)) {
        reportError(a, "Incompatible argument");
        return;
    }
    if (base == TypeHandle::recordBase()) {
        if (p.getRecordFields() != at.getRecordFields())
            reportError(a, "Argument has incompatible type");
    } else if (base == TypeHandle::channelBase()) {
        // A broadcast argument for an urgent parameter passes (1 >= 0); a plain one for a
        // broadcast parameter also passes (2 >= 1).
        if (channelKind(at) < channelKind(p))
            reportError(a, "Incompatible channel type");
    } else if (base == TypeHandle::intBase() && !p.getRange().first.empty()) {
        try {
            IntRange pr = interpreter.evaluateRange(p.getRange());
            if (!lvalue) {
                std::vector<int32_t> values;
                // A value argument is evaluated to all the values it can take and these are joined
                // into one range, which must fit the parameter's.
                interpreter.evaluate(a, values);
                IntRange ar;
                for (int32_t v : values)
                    ar = ar.join(IntRange(v));
                if (!pr.contains(ar))
                    reportError(a, "Range of argument is outside of the range of the formal parameter");
            } else {
                IntRange ar = interpreter.evaluateRange(at.getRange());
                if (reference && !constant) {
                    // A non-constant reference must match exactly: int[0,10] takes int[0,10] but
                    // not int[0,9], since the function may write any value of its range.
                    if (ar != pr) {
                        reportError(a, "Range of argument does not match range of formal parameter");
                        return;
                    }
                } else if (reference && !pr.contains(ar)) {
                    reportError(a, "Range of argument is outside of the range of the formal parameter");
                    return;
                }
                // Otherwise the ranges need only overlap: for int[0,10], int[5,20] passes and
                // int[11,20] does not.
                if (pr.intersect(ar).isEmpty())
                    reportError(a, "Range of argument is outside of the range of the formal parameter");
            }
        } catch (const InterpreterException&) {
            // Values or ranges that are not constants are not compared.
        }
    }
}

// Like isLValue, but every index must be constant and inline if is refused, so the expression
// names one fixed cell: a[2].f does, a[i] with i a variable does not.
bool TypeChecker::isFixedReference(const ExpressionHandle& expression) const
{
    ExpressionHandle e = expression;
    for (;;) {
        if (e.empty())
            return false;
        int32_t kind = e.getKind();
        if (kind == KindIdentifier) {
            SymbolHandle symbol = e.getSymbol();
            TypeHandle type = symbol.empty() ? e.getType() : symbol.getType();
            return !type.empty() && !type.hasPrefix(PrefixConstant);
        }
        if (kind == KindArrayIndex) {
            if (!isConstant(childOf(e, 1)))
                return false;
            e = childOf(e, 0);
        } else if (kind == KindDot || isAssignment(kind) || kind == KindPreIncrement || kind == KindPreDecrement) {
            e = childOf(e, 0);
        } else if (kind == KindComma) {
            e = childOf(e, 1);
        } else {
            return false;
        }
    }
}

}  // namespace KLOB
