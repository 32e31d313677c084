#ifndef MODELLANG_EXPRESSION_H
#define MODELLANG_EXPRESSION_H

#include <cstdint>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "modellang/diagnostics.h"
#include "modellang/symbols.h"

// Expression trees of a loaded model: shared, immutable nodes (except for
// their type) held through counted handles.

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
