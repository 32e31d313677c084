// Expression trees of a loaded model: ExpressionKind, the kind codes, with
// their classes (kindClasses, isAssignment, isComparison, writesOperand and
// the rest: the one place that says which kinds are assignments,
// comparisons, ...), and ExpressionHandle, shared immutable nodes (except
// for their type) held through counted handles, with creation, structural
// equality, the designated symbol, the read and change analyses and
// printing.  Long trees are released, compared and printed without
// recursion.
#ifndef MODELLANG_EXPRESSION_H
#define MODELLANG_EXPRESSION_H

#include <cstdint>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "modellang/diagnostics.h"
#include "modellang/symbols.h"

namespace KLOB {
enum ExpressionKind : int32_t {
    KindPlus = 0,
    KindMinus = 1,
    KindMultiply = 2,
    KindDivide = 3,
    KindModulo = 4,
    KindBitAnd = 5,
    KindBitOr = 6,
    KindBitXor = 7,
    KindShiftLeft = 8,
    KindShiftRight = 9,
    KindAnd = 10,
    KindOr = 11,
    KindMin = 12,
    KindMax = 13,
    KindRate = 14,

    KindLess = 20,
    KindLessEqual = 21,
    KindEqual = 22,
    KindNotEqual = 23,
    KindGreaterEqual = 24,
    KindGreater = 25,

    KindNot = 30,

    KindAssign = 40,
    KindPlusAssign = 41,
    KindMinusAssign = 42,
    KindDivideAssign = 43,
    KindModuloAssign = 44,
    KindMultiplyAssign = 45,
    KindBitAndAssign = 46,
    KindBitOrAssign = 47,
    KindBitXorAssign = 48,
    KindShiftLeftAssign = 49,
    KindShiftRightAssign = 50,

    KindEF = 60,
    KindEG = 61,
    KindAF = 62,
    KindAG = 63,
    KindLeadsTo = 64,

    KindIdentifier = 512,
    KindConstant = 513,
    KindArrayIndex = 514,
    KindPostIncrement = 515,
    KindPreIncrement = 516,
    KindPostDecrement = 517,
    KindPreDecrement = 518,
    KindUnaryMinus = 519,
    KindList = 520,
    KindDot = 521,
    KindInlineIf = 522,
    KindComma = 523,
    KindSync = 525,
    KindDeadlock = 526,
    KindCall = 527
};

enum SyncDirection : int32_t { SyncReceive = 0, SyncSend = 1 };

// Classes of kinds, one per kind.  kindClasses below names every kind in a
// case of its own, and the switch is compiled with -Wswitch as an error, so a
// kind added to ExpressionKind fails to compile until it is given its class;
// a test checks the classes against the child counts and precedences.
enum KindClass : uint32_t {
    ClassArithmetic = 1u << 0,  // + - * / % & | ^ << >> <? >?: integer operands, an integer result
    ClassLogical = 1u << 1,     // && ||
    ClassComparison = 1u << 2,  // < <= == != >= >
    ClassAssignment = 1u << 3,  // = and the compound assignments += to >>=
    ClassIncrement = 1u << 4,   // ++ and --, before and after their operand
    ClassUnary = 1u << 5,       // -, ! and ': one operand, whose value is read
    ClassLeaf = 1u << 6,        // identifiers, constants, deadlock: no children
    ClassStructure = 1u << 7,   // [], lists, ., ?:, the comma, syncs, calls: each a shape of its own
    ClassProperty = 1u << 8,    // E<> E[] A<> A[] -->: property forms only
};

#pragma GCC diagnostic push
#pragma GCC diagnostic error "-Wswitch"
// The class of a kind; 0 for a code that is no kind.
constexpr uint32_t kindClasses(int32_t code)
{
    switch (static_cast<ExpressionKind>(code)) {
    case KindPlus:
    case KindMinus:
    case KindMultiply:
    case KindDivide:
    case KindModulo:
    case KindBitAnd:
    case KindBitOr:
    case KindBitXor:
    case KindShiftLeft:
    case KindShiftRight:
    case KindMin:
    case KindMax:
        return ClassArithmetic;
    case KindAnd:
    case KindOr:
        return ClassLogical;
    case KindLess:
    case KindLessEqual:
    case KindEqual:
    case KindNotEqual:
    case KindGreaterEqual:
    case KindGreater:
        return ClassComparison;
    case KindAssign:
    case KindPlusAssign:
    case KindMinusAssign:
    case KindDivideAssign:
    case KindModuloAssign:
    case KindMultiplyAssign:
    case KindBitAndAssign:
    case KindBitOrAssign:
    case KindBitXorAssign:
    case KindShiftLeftAssign:
    case KindShiftRightAssign:
        return ClassAssignment;
    case KindPostIncrement:
    case KindPreIncrement:
    case KindPostDecrement:
    case KindPreDecrement:
        return ClassIncrement;
    case KindEF:
    case KindEG:
    case KindAF:
    case KindAG:
    case KindLeadsTo:
        return ClassProperty;
    case KindRate:
    case KindNot:
    case KindUnaryMinus:
        return ClassUnary;
    case KindIdentifier:
    case KindConstant:
    case KindDeadlock:
        return ClassLeaf;
    case KindArrayIndex:
    case KindList:
    case KindDot:
    case KindInlineIf:
    case KindComma:
    case KindSync:
    case KindCall:
        return ClassStructure;
    }
    return 0;
}
#pragma GCC diagnostic pop

constexpr bool isKind(int32_t code)
{
    return kindClasses(code) != 0;
}

// + - * / % & | ^ << >> <? >?, whose range the operands' ranges give.
constexpr bool isArithmetic(int32_t kind)
{
    return (kindClasses(kind) & ClassArithmetic) != 0;
}
// < <= == != >= >.
constexpr bool isComparison(int32_t kind)
{
    return (kindClasses(kind) & ClassComparison) != 0;
}
// The two-operand operators over values: arithmetic, && and ||, comparisons.
constexpr bool isValueOperator(int32_t kind)
{
    return (kindClasses(kind) & (ClassArithmetic | ClassLogical | ClassComparison)) != 0;
}
// = and the compound assignments.
constexpr bool isAssignment(int32_t kind)
{
    return (kindClasses(kind) & ClassAssignment) != 0;
}
// ++ and --, before and after.
constexpr bool isIncrement(int32_t kind)
{
    return (kindClasses(kind) & ClassIncrement) != 0;
}
// -, ! and '.
constexpr bool isUnaryOperator(int32_t kind)
{
    return (kindClasses(kind) & ClassUnary) != 0;
}
// The kinds that write their first operand: assignments and increments.
// Calls may write too, through the functions they run.
constexpr bool writesOperand(int32_t kind)
{
    return (kindClasses(kind) & (ClassAssignment | ClassIncrement)) != 0;
}

struct ExpressionNode;

class ExpressionHandle
{
public:
    ExpressionHandle() = default;
    ExpressionHandle(const ExpressionHandle& other);
    // Safe on itself and when the source lives inside the node released.
    ExpressionHandle& operator=(const ExpressionHandle& other);
    // Releases whole trees without recursion, however deep.
    ~ExpressionHandle();

    bool empty() const { return node == nullptr; }
    ExpressionKind getKind() const;
    const SourcePosition& getPosition() const;
    int32_t getSize() const;
    TypeHandle getType() const;
    void setType(const TypeHandle& type);
    int32_t getValue() const;
    int32_t getIndex() const;
    SyncDirection getSync() const;
    ExpressionHandle& operator[](int32_t i);
    const ExpressionHandle& operator[](int32_t i) const;
    ExpressionHandle get(int32_t i) const;

    bool equal(const ExpressionHandle& other) const;
    SymbolHandle getSymbol() const;
    bool isReferenceTo(const std::set<SymbolHandle>& symbols) const;
    bool changesAnyOf(const std::set<SymbolHandle>& symbols) const;
    bool dependsOnAnyOf(const std::set<SymbolHandle>& symbols) const;
    // Adds the symbol of every identifier in the expression.
    void collectNames(std::set<SymbolHandle>& names) const;
    // Adds what evaluating the expression may write: the variable at the
    // root of every left value written (the one that holds the element or
    // field), the changes of the functions called and the roots of the
    // arguments bound to their non-constant reference parameters.
    void collectChanges(std::set<SymbolHandle>& changes) const;

    int32_t getPrecedence() const;
    std::string toString(bool old = false) const;

    // Identity of the node; less follows creation order and is false
    // when either handle is empty.
    bool operator==(const ExpressionHandle& other) const { return node == other.node; }
    bool operator!=(const ExpressionHandle& other) const { return node != other.node; }
    bool operator<(const ExpressionHandle& other) const;

    static ExpressionHandle createConstant(const SourcePosition& position, int32_t value);
    static ExpressionHandle createIdentifier(const SourcePosition& position, const SymbolHandle& symbol);
    static ExpressionHandle createNary(const SourcePosition& position, ExpressionKind kind,
                                       const std::vector<ExpressionHandle>& children,
                                       const TypeHandle& type = TypeHandle());
    static ExpressionHandle createUnary(const SourcePosition& position, ExpressionKind kind,
                                        const ExpressionHandle& child, const TypeHandle& type = TypeHandle());
    static ExpressionHandle createBinary(const SourcePosition& position, ExpressionKind kind,
                                         const ExpressionHandle& left, const ExpressionHandle& right,
                                         const TypeHandle& type = TypeHandle());
    static ExpressionHandle createTernary(const SourcePosition& position, ExpressionKind kind,
                                          const ExpressionHandle& first, const ExpressionHandle& second,
                                          const ExpressionHandle& third, const TypeHandle& type = TypeHandle());
    static ExpressionHandle createDot(const SourcePosition& position, const ExpressionHandle& record, int32_t field,
                                      const TypeHandle& type = TypeHandle());
    static ExpressionHandle createSync(const SourcePosition& position, const ExpressionHandle& channel,
                                       SyncDirection direction);
    static ExpressionHandle createDeadlock(const SourcePosition& position);

    // Number of children a kind prescribes (0 for the n-ary kinds and for
    // codes that are not kinds) and its printing precedence.
    static int32_t childCountOf(int32_t kind);
    static int32_t precedenceOf(int32_t kind);

private:
    friend struct ExpressionAccess;
    explicit ExpressionHandle(ExpressionNode* node) : node(node) {}
    static void release(ExpressionNode* node);
    ExpressionNode* node = nullptr;
};

std::ostream& operator<<(std::ostream& out, const ExpressionHandle& expression);

// Whether the expression calls a function anywhere in its tree (walked with a
// stack, so a deep tree does not recurse).
bool containsCall(const ExpressionHandle& root);
}

#endif
