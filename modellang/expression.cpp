/*
 * Holds reference-counted expression tree nodes behind ExpressionHandle, together with the
 * analyses and the printer that read them. The create functions build a node, give it a serial
 * from a shared counter, and wrap it in a handle that owns its first reference. Copies of handles
 * share nodes, and the last release frees a whole subtree. Analyses such as equality, the
 * designated symbol, reads and writes, and call effects walk the tree with explicit stacks rather
 * than recursion, as do release, containsCall and the Printer. Because of this, deep trees such as
 * long sums cost no stack depth.
 */
#include "modellang/expression.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "modellang/system.h"

namespace KLOB {
struct ExpressionNode
{
    // The number of handles holding this node; it starts at 1 for the handle each create function
    // wraps it in.
    int32_t count = 1;
    SourcePosition position;
    ExpressionKind kind = KindConstant;
    // Its meaning depends on kind: the number for a constant, the field index for a dot, the
    // direction for a sync, and the child count for an n-ary node.
    int32_t value = 0;
    // Released after the type, as the members are destroyed in reverse.
    SymbolHandle symbol;
    TypeHandle type;
    std::vector<ExpressionHandle> children;
    // Unique per node and increasing in creation order; operator< compares by it.
    uint64_t serial = 0;
    // The next node to release, while this one is released.
    ExpressionNode* nextReleased = nullptr;
};

namespace {
// Starts at 1, so every node made by makeNode gets a nonzero serial.
uint64_t nextNodeSerial = 1;

ExpressionNode* makeNode(const SourcePosition& position, ExpressionKind kind, const TypeHandle& type)
{
    ExpressionNode* node = new ExpressionNode;
    node->position = position;
    node->kind = kind;
    node->type = type;
    node->serial = nextNodeSerial++;
    return node;
}

// The kinds printed as an operator between their two operands.
bool isBinaryOperator(int32_t kind)
{
    // Every value operator and every assignment has exactly two children printed around the
    // operator text.
    return isValueOperator(kind) || isAssignment(kind);
}

// old selects the ":=" spelling of plain assignment; kinds not listed here print as an empty
// string.
const char* binaryText(int32_t kind, bool old)
{
    switch (kind) {
    case KindPlus:
        return " + ";
    case KindMinus:
        return " - ";
    case KindMultiply:
        return " * ";
    case KindDivide:
        return " / ";
    case KindModulo:
        return " % ";
    case KindBitAnd:
        return " & ";
    case KindBitOr:
        return " | ";
    case KindBitXor:
        return " ^ ";
    case KindShiftLeft:
        return " << ";
    case KindShiftRight:
        return " >> ";
    case KindAnd:
        return " && ";
    case KindOr:
        return " || ";
    case KindMin:
        return " <? ";
    case KindMax:
        return " >? ";
    case KindLess:
        return " < ";
    case KindLessEqual:
        return " <= ";
    case KindEqual:
        return " == ";
    case KindNotEqual:
        return " != ";
    case KindGreaterEqual:
        return " >= ";
    case KindGreater:
        return " > ";
    case KindAssign:
        return old ? " := " : " = ";
    case KindPlusAssign:
        return " += ";
    case KindMinusAssign:
        return " -= ";
    case KindDivideAssign:
        return " /= ";
    case KindModuloAssign:
        return " %= ";
    case KindMultiplyAssign:
        return " *= ";
    case KindBitAndAssign:
        return " &= ";
    case KindBitOrAssign:
        return " |= ";
    case KindBitXorAssign:
        return " ^= ";
    case KindShiftLeftAssign:
        return " <<= ";
    case KindShiftRightAssign:
        return " >>= ";
    default:
        return "";
    }
}
}

// Gives the analyses and the printer access to the nodes.
struct ExpressionAccess
{
    // The single way for file-local helpers to reach the node behind a handle.
    static const ExpressionNode* node(const ExpressionHandle& e) { return e.node; }
};

namespace {
const ExpressionNode* child(const ExpressionNode* node, size_t i)
{
    // An out-of-range index gives nullptr, so callers may probe children of any node without first
    // checking its kind.
    return i < node->children.size() ? ExpressionAccess::node(node->children[i]) : nullptr;
}

// The field a member access names, or the empty symbol when the
// record type has no field at that position.
SymbolHandle fieldSymbol(const ExpressionNode* node)
{
    // The dot's value is a position in the record's fields: a value of 2 on a record with fields 0
    // and 1 gives the empty symbol.
    const ExpressionNode* record = child(node, 0);
    if (record == nullptr || record->type.empty())
        return SymbolHandle();
    ScopeHandle fields = record->type.getRecordFields();
    if (fields.empty() || node->value < 0 || node->value >= fields.getSize())
        return SymbolHandle();
    return fields.getSymbol(node->value);
}

// Follows the child that names what is written or used: the left side of an assignment, the array
// of an index, the operand of a pre-increment, the channel of a sync, the then branch of an inline
// if, and the right of a comma. For a[i] = 3 this goes from the assignment to a[i] to a. A dot
// yields the field, not the variable holding it. Every other kind, post-increments included,
// yields the empty symbol.
SymbolHandle designated(const ExpressionNode* node)
{
    while (node != nullptr) {
        int32_t kind = node->kind;
        if (kind == KindIdentifier)
            return node->symbol;
        if (isAssignment(kind) || kind == KindArrayIndex || kind == KindPreIncrement || kind == KindPreDecrement ||
            kind == KindSync)
            node = child(node, 0);
        else if (kind == KindInlineIf || kind == KindComma)
            node = child(node, 1);
        else if (kind == KindDot)
            return fieldSymbol(node);
        else
            return SymbolHandle();
    }
    return SymbolHandle();
}

// Walks the variables a write to the left value reaches and calls
// visit(symbol) on each until it answers true: for an element or a record
// field the variable that holds it, for a member of a process the member
// itself, for an inline if both branches.  With fields, the symbol of
// every field on the way is visited too.  Answers whether visit did.
template <typename F>
bool forEachRoot(const ExpressionNode* root, bool fields, F visit)
{
    // A stack replaces recursion; inline if is the only kind that pushes two nodes.
    std::vector<const ExpressionNode*> pending;
    if (root != nullptr)
        pending.push_back(root);
    while (!pending.empty()) {
        const ExpressionNode* node = pending.back();
        pending.pop_back();
        int32_t kind = node->kind;
        const ExpressionNode* next = nullptr;
        if (kind == KindIdentifier) {
            if (!node->symbol.empty() && visit(node->symbol))
                return true;
        } else if (isAssignment(kind) || kind == KindArrayIndex || kind == KindPreIncrement || kind == KindPreDecrement)
            next = child(node, 0);
        else if (kind == KindDot) {
            const ExpressionNode* holder = child(node, 0);
            // A dot on a process value names a member of the process, which is itself the root; a
            // record field is reached through the variable that holds it.
            bool member =
                holder != nullptr && !holder->type.empty() && holder->type.getBase() == TypeHandle::processBase();
            // With fields false, r.x = 1 visits r only; with fields true, it visits x and then r.
            // For a process member p.m, m is visited in either mode and p only with fields.
            if (fields || member) {
                SymbolHandle field = fieldSymbol(node);
                if (!field.empty() && visit(field))
                    return true;
            }
            if (fields || !member)
                next = holder;
        } else if (kind == KindInlineIf) {
            // Both branches may be written, so both are pushed; the condition, child 0, is never a
            // target.
            if (const ExpressionNode* e = child(node, 2))
                pending.push_back(e);
            next = child(node, 1);
        } else if (kind == KindComma)
            next = child(node, 1);
        if (next != nullptr)
            pending.push_back(next);
    }
    return false;
}

bool referenceTo(const ExpressionNode* root, const std::set<SymbolHandle>& symbols)
{
    // Any written variable, or any field on the way, found in the set counts as a reference.
    return forEachRoot(root, true, [&](const SymbolHandle& s) { return symbols.count(s) != 0; });
}

void addRoots(const ExpressionNode* root, std::set<SymbolHandle>& roots)
{
    forEachRoot(root, false, [&](const SymbolHandle& s) {
        // The visitor answers false so the walk never stops early and every root is collected.
        roots.insert(s);
        return false;
    });
}

// Whether the callee of a call is a function; a call of anything else
// (a variable, an unresolved name) changes nothing.
bool calleeIsFunction(const ExpressionNode* call, SymbolHandle& callee)
{
    // Resolves the callee through designated, so a callee written as an indexed or member
    // expression names its underlying symbol.
    callee = designated(child(call, 0));
    if (callee.empty())
        return false;
    TypeHandle type = callee.getType();
    return !type.empty() && type.getBase() == TypeHandle::functionBase();
}

const FunctionDecl* functionOf(const SymbolHandle& callee)
{
    // Only called with callees that calleeIsFunction accepted; the result may still be null, which
    // callers check.
    return static_cast<const FunctionDecl*>(callee.getData());
}

// Calls fn(argument) for every argument bound to a non-constant
// reference parameter; stops when fn answers true.
template <typename F>
bool forReferenceArguments(const ExpressionNode* call, const SymbolHandle& callee, F fn)
{
    // Child 0 is the callee, so argument j is child j + 1. Arguments and parameters pair up by
    // position up to the shorter list: for f(x, y, z) with two parameters, only x and y are
    // checked.
    ScopeHandle parameters = callee.getType().getParameters();
    int32_t count = parameters.empty() ? 0 : parameters.getSize();
    int32_t arguments = int32_t(call->children.size()) - 1;
    for (int32_t j = 0; j < arguments && j < count; ++j) {
        TypeHandle type = parameters.getSymbol(j).getType();
        if (!type.empty() && type.hasPrefix(PrefixReference) && !type.hasPrefix(PrefixConstant))
            if (fn(child(call, size_t(j) + 1)))
                return true;
    }
    return false;
}

// Both sets are sorted, so one merge-like pass in at most |a| + |b| steps finds a common symbol.
bool intersects(const std::set<SymbolHandle>& a, const std::set<SymbolHandle>& b)
{
    auto i = a.begin();
    auto j = b.begin();
    while (i != a.end() && j != b.end()) {
        if (*i < *j)
            ++i;
        else if (*j < *i)
            ++j;
        else
            return true;
    }
    return false;
}

template <typename F>
void forEachNode(const ExpressionNode* root, F fn)
{
    std::vector<const ExpressionNode*> pending;
    if (root != nullptr)
        pending.push_back(root);
    while (!pending.empty()) {
        const ExpressionNode* node = pending.back();
        pending.pop_back();
        if (fn(node))
            return;
        for (size_t i = node->children.size(); i-- > 0;)
            if (const ExpressionNode* c = child(node, i))
                pending.push_back(c);
    }
}
}

// ---- handle basics ----

ExpressionHandle::ExpressionHandle(const ExpressionHandle& other) : node(other.node)
{
    // Copying shares the node and only adds a reference.
    if (node != nullptr)
        ++node->count;
}

ExpressionHandle& ExpressionHandle::operator=(const ExpressionHandle& other)
{
    ExpressionNode* taken = other.node;
    // The new node gains its reference before the old one is released, so assigning a handle to
    // itself never frees the node it holds.
    if (taken != nullptr)
        ++taken->count;
    ExpressionNode* old = node;
    node = taken;
    release(old);
    return *this;
}

ExpressionHandle::~ExpressionHandle()
{
    release(node);
}

void ExpressionHandle::release(ExpressionNode* node)
{
    // Only the handle dropping the last reference frees anything.
    if (node == nullptr || --node->count != 0)
        return;
    // The nodes that go are chained through their own link: a sum of many
    // terms neither recurses per term nor needs memory, which a destructor
    // must not ask for.
    node->nextReleased = nullptr;
    ExpressionNode* going = node;
    while (going != nullptr) {
        ExpressionNode* n = going;
        going = n->nextReleased;
        for (size_t i = n->children.size(); i-- > 0;) {
            ExpressionNode* c = n->children[i].node;
            // Nulling the child handle before delete n means that handle's destructor finds
            // nothing to release, so no child loses two references.
            n->children[i].node = nullptr;
            if (c != nullptr && --c->count == 0) {
                // A child whose count hits zero joins the chain through nextReleased instead of
                // being freed recursively.
                c->nextReleased = going;
                going = c;
            }
        }
        delete n;
    }
}

ExpressionKind ExpressionHandle::getKind() const
{
    // This accessor, like getPosition, getType, setType, getValue, getIndex, getSync and the
    // subscript operators, dereferences the node unchecked and needs a non-empty handle.
    return node->kind;
}
const SourcePosition& ExpressionHandle::getPosition() const
{
    return node->position;
}

int32_t ExpressionHandle::getSize() const
{
    // An empty handle reports zero children, which lets loops such as containsCall run over it
    // safely.
    return node == nullptr ? 0 : int32_t(node->children.size());
}

TypeHandle ExpressionHandle::getType() const
{
    return node->type;
}
void ExpressionHandle::setType(const TypeHandle& type)
{
    node->type = type;
}
int32_t ExpressionHandle::getValue() const
{
    return node->value;
}
int32_t ExpressionHandle::getIndex() const
{
    // Returns the same value field as getValue, here meaning a field index.
    return node->value;
}
SyncDirection ExpressionHandle::getSync() const
{
    // Casts the stored value back; createSync stored the direction there.
    return SyncDirection(node->value);
}
ExpressionHandle& ExpressionHandle::operator[](int32_t i)
{
    return node->children[size_t(i)];
}

const ExpressionHandle& ExpressionHandle::operator[](int32_t i) const
{
    return node->children[size_t(i)];
}

ExpressionHandle ExpressionHandle::get(int32_t i) const
{
    // Unlike operator[], this returns a copy, which holds its own reference to the child.
    return node->children[size_t(i)];
}

bool ExpressionHandle::operator<(const ExpressionHandle& other) const
{
    // An empty handle on either side compares false in both directions.
    if (node == nullptr || other.node == nullptr)
        return false;
    return node->serial < other.node->serial;
}

int32_t ExpressionHandle::childCountOf(int32_t kind)
{
    // Reports the fixed child count a kind implies. Kinds with a variable or no fixed count, such
    // as lists, calls, constants and identifiers, give 0.
    if (isBinaryOperator(kind) || kind == KindLeadsTo || kind == KindArrayIndex || kind == KindComma)
        return 2;
    if (isUnaryOperator(kind) || isIncrement(kind) || kind == KindDot || kind == KindSync)
        return 1;
    if (kind == KindInlineIf)
        return 3;
    return 0;
}

int32_t ExpressionHandle::precedenceOf(int32_t kind)
{
    // Higher numbers bind tighter: in a + b * c, multiply at 80 outranks plus at 70, so b * c
    // groups first. Temporal operators and lists give -1, any assignment not listed gives 10, and
    // everything else gives 0.
    switch (kind) {
    case KindPlus:
    case KindMinus:
        return 70;
    case KindMultiply:
    case KindDivide:
    case KindModulo:
        return 80;
    case KindBitAnd:
        return 37;
    case KindBitOr:
        return 30;
    case KindBitXor:
        return 35;
    case KindShiftLeft:
    case KindShiftRight:
        return 60;
    case KindAnd:
        return 25;
    case KindOr:
        return 20;
    case KindMin:
    case KindMax:
        return 55;
    case KindRate:
        return 100;
    case KindLess:
    case KindLessEqual:
    case KindGreaterEqual:
    case KindGreater:
        return 50;
    case KindEqual:
    case KindNotEqual:
        return 40;
    case KindNot:
        return 90;
    case KindEF:
    case KindEG:
    case KindAF:
    case KindAG:
    case KindLeadsTo:
        return -1;
    case KindIdentifier:
    case KindConstant:
        return 110;
    case KindArrayIndex:
        return 100;
    case KindPostIncrement:
    case KindPreIncrement:
    case KindPostDecrement:
    case KindPreDecrement:
        return 100;
    case KindUnaryMinus:
        return 90;
    case KindList:
        return -1;
    case KindDot:
        return 100;
    case KindInlineIf:
        return 15;
    case KindComma:
        return 5;
    case KindSync:
        return 0;
    case KindDeadlock:
    case KindCall:
        return 110;
    default:
        return isAssignment(kind) ? 10 : 0;
    }
}

int32_t ExpressionHandle::getPrecedence() const
{
    return precedenceOf(node->kind);
}

// ---- creation ----
// Each new node is held by its handle from the start, so that one whose
// children cannot be stored goes again.

ExpressionHandle ExpressionHandle::createConstant(const SourcePosition& position, int32_t value)
{
    ExpressionHandle made(makeNode(position, KindConstant, TypeHandle::intBase()));
    ExpressionNode* n = made.node;
    n->value = value;
    return made;
}

ExpressionHandle ExpressionHandle::createIdentifier(const SourcePosition& position, const SymbolHandle& symbol)
{
    // An identifier without a symbol gets the untyped type instead of reading a type from an empty
    // symbol.
    ExpressionHandle made(
        makeNode(position, KindIdentifier, symbol.empty() ? TypeHandle::untypedBase() : symbol.getType()));
    ExpressionNode* n = made.node;
    n->symbol = symbol;
    return made;
}

ExpressionHandle ExpressionHandle::createNary(const SourcePosition& position, ExpressionKind kind,
                                              const std::vector<ExpressionHandle>& children, const TypeHandle& type)
{
    ExpressionHandle made(makeNode(position, kind, type));
    ExpressionNode* n = made.node;
    // The child count is also kept in value, so equal compares it too.
    n->value = int32_t(children.size());
    n->children = children;
    return made;
}

ExpressionHandle ExpressionHandle::createUnary(const SourcePosition& position, ExpressionKind kind,
                                               const ExpressionHandle& child, const TypeHandle& type)
{
    ExpressionHandle made(makeNode(position, kind, type));
    ExpressionNode* n = made.node;
    n->children.push_back(child);
    return made;
}

ExpressionHandle ExpressionHandle::createBinary(const SourcePosition& position, ExpressionKind kind,
                                                const ExpressionHandle& left, const ExpressionHandle& right,
                                                const TypeHandle& type)
{
    ExpressionHandle made(makeNode(position, kind, type));
    ExpressionNode* n = made.node;
    n->children.reserve(2);
    n->children.push_back(left);
    n->children.push_back(right);
    return made;
}

ExpressionHandle ExpressionHandle::createTernary(const SourcePosition& position, ExpressionKind kind,
                                                 const ExpressionHandle& first, const ExpressionHandle& second,
                                                 const ExpressionHandle& third, const TypeHandle& type)
{
    ExpressionHandle made(makeNode(position, kind, type));
    ExpressionNode* n = made.node;
    n->children.reserve(3);
    n->children.push_back(first);
    n->children.push_back(second);
    n->children.push_back(third);
    return made;
}

ExpressionHandle ExpressionHandle::createDot(const SourcePosition& position, const ExpressionHandle& record,
                                             int32_t field, const TypeHandle& type)
{
    ExpressionHandle made(makeNode(position, KindDot, type));
    ExpressionNode* n = made.node;
    n->value = field;
    n->children.push_back(record);
    return made;
}

ExpressionHandle ExpressionHandle::createSync(const SourcePosition& position, const ExpressionHandle& channel,
                                              SyncDirection direction)
{
    // A sync is created with an empty type.
    ExpressionHandle made(makeNode(position, KindSync, TypeHandle()));
    ExpressionNode* n = made.node;
    n->value = direction;
    n->children.push_back(channel);
    return made;
}

ExpressionHandle ExpressionHandle::createDeadlock(const SourcePosition& position)
{
    return ExpressionHandle(makeNode(position, KindDeadlock, TypeHandle::constraintBase()));
}

// ---- analyses ----

bool ExpressionHandle::equal(const ExpressionHandle& other) const
{
    // Compares pairs of nodes with an explicit stack. A shared node ends the comparison for that
    // pair, since identical subtrees are equal. Kind, value, symbol and child count are compared,
    // but neither type nor position is.
    std::vector<std::pair<const ExpressionNode*, const ExpressionNode*>> pending;
    pending.emplace_back(node, other.node);
    while (!pending.empty()) {
        auto [a, b] = pending.back();
        pending.pop_back();
        if (a == b)
            continue;
        if (a == nullptr || b == nullptr)
            return false;
        if (a->children.size() != b->children.size() || a->kind != b->kind || a->value != b->value ||
            a->symbol != b->symbol)
            return false;
        for (size_t i = a->children.size(); i-- > 0;)
            pending.emplace_back(a->children[i].node, b->children[i].node);
    }
    return true;
}

SymbolHandle ExpressionHandle::getSymbol() const
{
    // Returns the symbol the whole expression designates, following the same path as designated.
    return designated(node);
}

bool ExpressionHandle::isReferenceTo(const std::set<SymbolHandle>& symbols) const
{
    // Checks only the variables and fields the expression would write to, not every name it reads.
    return referenceTo(node, symbols);
}

bool ExpressionHandle::changesAnyOf(const std::set<SymbolHandle>& symbols) const
{
    bool changes = false;
    // The walk stops at the first node that changes a symbol, so a later non-changing node can
    // never reset the result to false.
    forEachNode(node, [&](const ExpressionNode* n) {
        int32_t kind = n->kind;
        if (isIncrement(kind) || isAssignment(kind))
            changes = referenceTo(child(n, 0), symbols);
        else if (kind == KindCall) {
            SymbolHandle callee;
            if (calleeIsFunction(n, callee)) {
                // A call changes a symbol if a writable reference argument names one, or if the
                // function's own recorded changes include one.
                changes =
                    forReferenceArguments(n, callee, [&](const ExpressionNode* a) { return referenceTo(a, symbols); });
                const FunctionDecl* function = functionOf(callee);
                if (!changes && function != nullptr)
                    changes = intersects(function->changes, symbols);
            }
        }
        return changes;
    });
    return changes;
}

bool ExpressionHandle::dependsOnAnyOf(const std::set<SymbolHandle>& symbols) const
{
    bool depends = false;
    forEachNode(node, [&](const ExpressionNode* n) {
        // Any identifier counts, whether it is read or written.
        depends = n->kind == KindIdentifier && symbols.count(n->symbol) != 0;
        return depends;
    });
    return depends;
}

void ExpressionHandle::collectNames(std::set<SymbolHandle>& names) const
{
    forEachNode(node, [&](const ExpressionNode* n) {
        // Inserts the symbol of every identifier node as it stands.
        if (n->kind == KindIdentifier)
            names.insert(n->symbol);
        return false;
    });
}

void ExpressionHandle::collectChanges(std::set<SymbolHandle>& changes) const
{
    forEachNode(node, [&](const ExpressionNode* n) {
        int32_t kind = n->kind;
        // Only the written roots are added, without fields, so r.x = 1 adds r.
        if (isIncrement(kind) || isAssignment(kind))
            addRoots(child(n, 0), changes);
        else if (kind == KindCall) {
            SymbolHandle callee;
            if (!calleeIsFunction(n, callee))
                return false;
            if (const FunctionDecl* function = functionOf(callee))
                changes.insert(function->changes.begin(), function->changes.end());
            forReferenceArguments(n, callee, [&](const ExpressionNode* a) {
                addRoots(a, changes);
                return false;
            });
        }
        return false;
    });
}

// ---- printing ----

namespace {
// Prints with an explicit stack of pending pieces, so deep trees do
// not recurse.  Pieces are pushed in reverse order of output.
class Printer
{
public:
    // old picks the older assignment spelling for every assignment this printer writes.
    explicit Printer(bool old) : old(old) {}

    std::string print(const ExpressionNode* root)
    {
        if (root != nullptr)
            stack.push_back(Piece{root, nullptr, std::string()});
        while (!stack.empty()) {
            Piece piece = std::move(stack.back());
            stack.pop_back();
            // A piece is either a node still to be expanded into more pieces or finished text to
            // append.
            if (piece.node != nullptr)
                expand(piece.node);
            else
                append(piece.text != nullptr ? piece.text : piece.owned.c_str());
        }
        return out;
    }

private:
    struct Piece
    {
        const ExpressionNode* node;
        const char* text;
        std::string owned;
    };

    void append(const char* text)
    {
        // "--" would read back as a decrement: keep two minus signs apart.
        if (text[0] == '-' && !out.empty() && out.back() == '-')
            out += ' ';
        out += text;
    }

    // Collects the pieces of one node in output order.
    void text(const char* t) { pieces.push_back(Piece{nullptr, t, std::string()}); }
    void owned(std::string t) { pieces.push_back(Piece{nullptr, nullptr, std::move(t)}); }

    void operand(const ExpressionNode* n, bool parenthesise)
    {
        if (n == nullptr)
            return;
        if (parenthesise)
            text("(");
        pieces.push_back(Piece{n, nullptr, std::string()});
        if (parenthesise)
            text(")");
    }

    static int32_t precedence(const ExpressionNode* n)
    {
        return n == nullptr ? 0 : ExpressionHandle::precedenceOf(n->kind);
    }

    // Builds the node's pieces in output order, then pushes them reversed so the first piece lands
    // on top of the stack.
    void expand(const ExpressionNode* n)
    {
        pieces.clear();
        int32_t kind = n->kind;
        int32_t p = ExpressionHandle::precedenceOf(kind);
        const ExpressionNode* a = child(n, 0);
        const ExpressionNode* b = child(n, 1);
        if (isBinaryOperator(kind)) {
            // The left operand is parenthesised only when it binds looser, and the right one also
            // when it binds equally, keeping binary operators left-associative. (a - b) - c prints
            // as a - b - c, while a - (b - c) keeps its brackets, since 70 <= 70.
            operand(a, precedence(a) < p);
            text(binaryText(kind, old));
            operand(b, precedence(b) <= p);
        } else
            switch (kind) {
            case KindRate:
                operand(a, false);
                text("'");
                break;
            case KindNot:
                text("!");
                operand(a, precedence(a) < p);
                break;
            case KindUnaryMinus:
                text("-");
                operand(a, precedence(a) < p);
                break;
            case KindPreIncrement:
                text("++");
                operand(a, precedence(a) < p);
                break;
            case KindPreDecrement:
                text("--");
                operand(a, precedence(a) < p);
                break;
            case KindPostIncrement:
                operand(a, precedence(a) < p);
                text("++");
                break;
            case KindPostDecrement:
                operand(a, precedence(a) < p);
                text("--");
                break;
            case KindIdentifier:
                if (!n->symbol.empty())
                    owned(n->symbol.getName());
                break;
            case KindConstant:
                owned(std::to_string(n->value));
                break;
            case KindArrayIndex:
                operand(a, precedence(a) < p);
                text("[");
                operand(b, false);
                text("]");
                break;
            case KindList:
                text("{ ");
                for (size_t i = 0; i < n->children.size(); ++i) {
                    if (i > 0)
                        text(", ");
                    operand(child(n, i), false);
                }
                text(" }");
                break;
            case KindDot:
                // A dot is printed only when its holder is a record or a process; otherwise the
                // node prints nothing.
                if (a != nullptr && !a->type.empty() &&
                    (a->type.getBase() == TypeHandle::recordBase() || a->type.getBase() == TypeHandle::processBase())) {
                    operand(a, precedence(a) < p);
                    text(".");
                    SymbolHandle field = fieldSymbol(n);
                    // An unknown member has no name to print.
                    owned(field.empty() ? std::string("?") : field.getName());
                }
                break;
            case KindInlineIf:
                // Any operand binding no tighter than the conditional itself, such as a nested
                // conditional, an assignment or a comma, is bracketed.
                operand(a, precedence(a) <= 15);
                text(" ? ");
                operand(b, precedence(b) <= 15);
                text(" : ");
                operand(child(n, 2), precedence(child(n, 2)) <= 15);
                break;
            case KindComma:
                operand(a, false);
                text(", ");
                operand(b, false);
                break;
            case KindSync:
                operand(a, false);
                // The receive and send directions get their suffix; any other direction prints the
                // channel alone.
                if (n->value == SyncReceive)
                    text("?");
                else if (n->value == SyncSend)
                    text("!");
                break;
            case KindDeadlock:
                text("deadlock");
                break;
            case KindCall: {
                // The callee prints by the name of its designated symbol; children from 1 onward
                // are the arguments.
                SymbolHandle callee = designated(a);
                if (!callee.empty())
                    owned(callee.getName());
                text("(");
                for (size_t i = 1; i < n->children.size(); ++i) {
                    if (i > 1)
                        text(", ");
                    operand(child(n, i), false);
                }
                text(")");
                break;
            }
            default:
                break;
            }
        for (size_t i = pieces.size(); i-- > 0;)
            stack.push_back(std::move(pieces[i]));
    }

    bool old;
    std::string out;
    std::vector<Piece> stack;
    std::vector<Piece> pieces;
};
}

std::string ExpressionHandle::toString(bool old) const
{
    return Printer(old).print(node);
}

std::ostream& operator<<(std::ostream& out, const ExpressionHandle& expression)
{
    return out << expression.toString(false);
}

bool containsCall(const ExpressionHandle& root)
{
    // Walks handles rather than nodes. Every child at any depth is searched, and empty children
    // are skipped.
    std::vector<ExpressionHandle> pending;
    if (!root.empty())
        pending.push_back(root);
    while (!pending.empty()) {
        ExpressionHandle e = pending.back();
        pending.pop_back();
        if (e.getKind() == KindCall)
            return true;
        for (int32_t i = 0; i < e.getSize(); ++i) {
            ExpressionHandle child = e.get(i);
            if (!child.empty())
                pending.push_back(child);
        }
    }
    return false;
}
}
