/*
 * Checks ExpressionHandle, a handle shared by copies of one expression tree node. It covers
 * printing with parentheses only where precedence or associativity needs them, what each creation
 * call stores, structural versus identity equality, and which symbol an expression designates. It
 * also covers the write and read queries changesAnyOf, collectChanges, dependsOnAnyOf and
 * isReferenceTo, assignment of a handle from itself or its children, and compare, print, analyse
 * and release on chains 100000 nodes deep. The fixture declares int variables, a record rec with
 * fields f and g, and a three-element array arr in one scope, plus helpers that build nodes and
 * calls of functions added through declarations_t. A last test cross-checks the kind
 * classification tables for every code from -1 to 1024.
 */
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "modellang/expression.h"
#include "modellang/symbols.h"
#include "modellang/system.h"

using namespace KLOB;

namespace {
// Every node gets this one span, which is harmless because positions take no part in equality.
const SourcePosition here{1, 1, 1, 2};

class ExpressionRecords : public ::testing::Test
{
protected:
    ExpressionRecords()
    {
        // All names go into one scope. sym() resolves them back, so two identifiers built from the
        // same name refer to the same SymbolHandle and compare equal.
        scope = ScopeHandle::createScope();
        for (const char* name : {"a", "b", "c", "p", "q", "r", "s", "x", "y", "i", "j"})
            scope.addSymbol(name, TypeHandle::intBase(), nullptr);
        ScopeHandle fields = ScopeHandle::createScope();
        fields.addSymbol("f", TypeHandle::intBase(), nullptr);
        fields.addSymbol("g", TypeHandle::boolBase(), nullptr);
        // Fields are indexed in the order added: index 0 is f (int) and index 1 is g (bool).
        // createDot selects them by these indices.
        recordType = TypeHandle::createRecord(fields);
        scope.addSymbol("rec", recordType, nullptr);
        // k is static, so it can build the constant size 3 here, inside the constructor.
        scope.addSymbol("arr", TypeHandle::createArray(k(3), TypeHandle::intBase()), nullptr);
    }

    SymbolHandle sym(const std::string& name)
    {
        SymbolHandle s;
        // On a failed lookup the test is marked failed, but the empty handle is still returned and
        // the caller goes on.
        EXPECT_TRUE(scope.resolve(name, s)) << name;
        return s;
    }
    ExpressionHandle id(const std::string& name) { return ExpressionHandle::createIdentifier(here, sym(name)); }
    static ExpressionHandle k(int32_t v) { return ExpressionHandle::createConstant(here, v); }
    static ExpressionHandle bin(ExpressionKind kind, ExpressionHandle l, ExpressionHandle r)
    {
        // bin always types the node int; printing and structural equality ignore that type.
        return ExpressionHandle::createBinary(here, kind, l, r, TypeHandle::intBase());
    }
    static ExpressionHandle un(ExpressionKind kind, ExpressionHandle e)
    {
        return ExpressionHandle::createUnary(here, kind, e, TypeHandle::intBase());
    }
    static ExpressionHandle ite(ExpressionHandle c, ExpressionHandle t, ExpressionHandle e)
    {
        return ExpressionHandle::createTernary(here, KindInlineIf, c, t, e);
    }

    // A function f(ref, value) over an int reference and an int value.
    SymbolHandle function(const std::string& name, uint32_t firstPrefix, const std::set<SymbolHandle>& changes)
    {
        ScopeHandle parameters = ScopeHandle::createScope(scope);
        // Only the first parameter gets the prefix. PrefixReference lets a call write the variable
        // passed there, adding PrefixConstant (function h) stops that counting as a change, and 0
        // makes it a plain value.
        parameters.addSymbol("ref", TypeHandle::intBase().setPrefix(true, firstPrefix), nullptr);
        parameters.addSymbol("value", TypeHandle::intBase(), nullptr);
        FunctionDecl* decl = nullptr;
        functions.scope = scope;
        // addFunction fills decl, and its changes set is then overwritten. That set is what any
        // call of the function reports, whatever its arguments.
        functions.addFunction(TypeHandle::createFunction(parameters, TypeHandle::voidBase()), name, decl);
        decl->changes = changes;
        return decl->symbol;
    }
    ExpressionHandle call(const SymbolHandle& f, std::vector<ExpressionHandle> arguments)
    {
        // A call node's child 0 is the callee identifier and the arguments follow, so f(x, y) has
        // three children.
        std::vector<ExpressionHandle> children{ExpressionHandle::createIdentifier(here, f)};
        children.insert(children.end(), arguments.begin(), arguments.end());
        return ExpressionHandle::createNary(here, KindCall, children, TypeHandle::voidBase());
    }

    ScopeHandle scope;
    TypeHandle recordType;
    declarations_t functions;
};
}

TEST_F(ExpressionRecords, PrintedForms)
{
    SymbolHandle f = function("f", 0, {});
    SymbolHandle g = function("g", 0, {});
    // Field index -1 matches no field, and the node prints as rec.?.
    ExpressionHandle unknownMember = ExpressionHandle::createDot(here, id("rec"), -1);
    struct Case
    {
        ExpressionHandle tree;
        bool old;
        const char* expected;
    };
    // Each case says whether the old syntax is used. It changes only plain assignment to :=, while
    // a += 1 prints the same either way. A right child of equal precedence is parenthesised, as in
    // a - (b - c), and so is a right-nested assignment, a = (b = c). A nested inline if is
    // parenthesised in any of the three positions.
    const std::vector<Case> cases = {
        {bin(KindMinus, id("a"), bin(KindMinus, id("b"), id("c"))), false, "a - (b - c)"},
        {bin(KindMinus, bin(KindMinus, id("a"), id("b")), id("c")), false, "a - b - c"},
        {bin(KindMultiply, id("a"), bin(KindPlus, id("b"), id("c"))), false, "a * (b + c)"},
        {bin(KindPlus, bin(KindMultiply, id("a"), id("b")), id("c")), false, "a * b + c"},
        {bin(KindMultiply, bin(KindPlus, id("a"), id("b")), id("c")), false, "(a + b) * c"},
        {bin(KindAssign, id("a"), bin(KindAssign, id("b"), id("c"))), false, "a = (b = c)"},
        {bin(KindAssign, id("a"), k(1)), false, "a = 1"},
        {bin(KindAssign, id("a"), k(1)), true, "a := 1"},
        {bin(KindPlusAssign, id("a"), k(1)), true, "a += 1"},
        {bin(KindBitOrAssign, id("a"), k(1)), false, "a |= 1"},
        {bin(KindShiftRightAssign, id("a"), k(1)), false, "a >>= 1"},
        {bin(KindBitOr, bin(KindBitAnd, id("a"), id("b")), id("c")), false, "a & b | c"},
        {bin(KindBitAnd, id("a"), bin(KindBitOr, id("b"), id("c"))), false, "a & (b | c)"},
        {bin(KindOr, bin(KindAnd, id("a"), id("b")), id("c")), false, "a && b || c"},
        {bin(KindAnd, id("a"), bin(KindOr, id("b"), id("c"))), false, "a && (b || c)"},
        {bin(KindMin, id("a"), bin(KindMax, id("b"), id("c"))), false, "a <? (b >? c)"},
        {bin(KindEqual, bin(KindLess, id("a"), id("b")), k(1)), false, "a < b == 1"},
        {bin(KindShiftLeft, id("a"), bin(KindBitXor, id("b"), id("c"))), false, "a << (b ^ c)"},
        {ite(bin(KindLess, id("a"), id("b")), id("p"), id("q")), false, "a < b ? p : q"},
        {ite(ite(id("a"), id("b"), id("c")), id("p"), id("q")), false, "(a ? b : c) ? p : q"},
        {ite(id("c"), ite(id("p"), id("q"), id("r")), id("s")), false, "c ? (p ? q : r) : s"},
        {ite(id("c"), id("p"), ite(id("q"), id("r"), id("s"))), false, "c ? p : (q ? r : s)"},
        {bin(KindPlus, ite(id("c"), id("p"), id("q")), k(1)), false, "(c ? p : q) + 1"},
        {un(KindUnaryMinus, bin(KindPlus, id("a"), id("b"))), false, "-(a + b)"},
        {un(KindNot, bin(KindLess, id("a"), id("b"))), false, "!(a < b)"},
        {un(KindUnaryMinus, k(-1)), false, "- -1"},
        {un(KindUnaryMinus, un(KindUnaryMinus, id("a"))), false, "- -a"},
        {un(KindUnaryMinus, un(KindPreDecrement, id("a"))), false, "- --a"},
        {un(KindPreDecrement, k(-1)), false, "-- -1"},
        {bin(KindMinus, id("a"), k(-1)), false, "a - -1"},
        {un(KindUnaryMinus, id("a")), false, "-a"},
        {un(KindPostIncrement, id("a")), false, "a++"},
        {un(KindPreIncrement, id("a")), false, "++a"},
        {un(KindPostDecrement, id("a")), false, "a--"},
        {un(KindPostIncrement, bin(KindPlus, id("a"), k(1))), false, "(a + 1)++"},
        {un(KindRate, bin(KindPlus, id("a"), k(1))), false, "a + 1'"},
        {bin(KindArrayIndex, id("arr"), bin(KindPlus, id("i"), k(1))), false, "arr[i + 1]"},
        {bin(KindArrayIndex, bin(KindPlus, id("a"), id("b")), id("i")), false, "(a + b)[i]"},
        {ExpressionHandle::createNary(here, KindList, {k(1), k(2), id("a")}), false, "{ 1, 2, a }"},
        {ExpressionHandle::createBinary(here, KindComma, bin(KindAssign, id("a"), k(1)),
                                        bin(KindAssign, id("b"), k(2))),
         false, "a = 1, b = 2"},
        {call(f, {id("x"), id("y")}), false, "f(x, y)"},
        {call(g, {}), false, "g()"},
        {call(f, {bin(KindComma, id("x"), id("y"))}), false, "f(x, y)"},
        {ExpressionHandle::createSync(here, id("c"), SyncSend), false, "c!"},
        {ExpressionHandle::createSync(here, bin(KindArrayIndex, id("arr"), k(1)), SyncReceive), false, "arr[1]?"},
        {ExpressionHandle::createSync(here, id("c"), SyncDirection(2)), false, "c"},
        {ExpressionHandle::createDeadlock(here), false, "deadlock"},
        {ExpressionHandle::createDot(here, id("rec"), 1), false, "rec.g"},
        // A member access on something that is not a record prints nothing.
        {ExpressionHandle::createDot(here, id("a"), 0), false, ""},
        {unknownMember, false, "rec.?"},
        {k(-2147483647 - 1), false, "-2147483648"},
        {ExpressionHandle::createIdentifier(here, SymbolHandle()), false, ""},
        {ExpressionHandle(), false, ""},
    };
    // A space keeps a minus before a negative constant or another minus from reading as a
    // decrement, as in - -1 and - --a. A comma argument prints flat, f(x, y). Sync direction 2
    // prints the channel bare, and INT_MIN prints in full.
    for (const Case& c : cases)
        EXPECT_EQ(c.tree.toString(c.old), c.expected);

    std::ostringstream out;
    // Streaming prints the new syntax, the same as toString(false).
    out << bin(KindAssign, id("a"), k(1));
    EXPECT_EQ(out.str(), "a = 1");
}

TEST_F(ExpressionRecords, CreationSetsKindValueAndType)
{
    // A constant stores its value, is typed int and has no children.
    ExpressionHandle constant = k(7);
    EXPECT_EQ(constant.getKind(), KindConstant);
    EXPECT_EQ(constant.getValue(), 7);
    EXPECT_EQ(constant.getType(), TypeHandle::intBase());
    EXPECT_EQ(constant.getSize(), 0);

    // An identifier without a symbol is untyped; with one it takes the symbol's type, so rec has
    // recordType.
    ExpressionHandle untyped = ExpressionHandle::createIdentifier(here, SymbolHandle());
    EXPECT_EQ(untyped.getType(), TypeHandle::untypedBase());
    EXPECT_EQ(id("rec").getType(), recordType);

    // For a list, getValue holds the element count: 3 here, equal to getSize. [] and get() give
    // the same children.
    ExpressionHandle list = ExpressionHandle::createNary(here, KindList, {k(1), k(2), k(3)});
    EXPECT_EQ(list.getValue(), 3);
    EXPECT_EQ(list.getSize(), 3);
    EXPECT_EQ(list[2].getValue(), 3);
    EXPECT_EQ(list.get(1).getValue(), 2);

    // A sync node keeps its direction and span but gets no type.
    ExpressionHandle sync = ExpressionHandle::createSync(SourcePosition{2, 3, 2, 5}, id("c"), SyncSend);
    EXPECT_EQ(sync.getSync(), SyncSend);
    EXPECT_TRUE(sync.getType().empty());
    EXPECT_EQ(sync.getPosition().lastColumn, 5);

    ExpressionHandle deadlock = ExpressionHandle::createDeadlock(here);
    EXPECT_EQ(deadlock.getType(), TypeHandle::constraintBase());

    ExpressionHandle dot = ExpressionHandle::createDot(here, id("rec"), 1, TypeHandle::boolBase());
    EXPECT_EQ(dot.getIndex(), 1);

    // The type is shared by every handle of the node.
    ExpressionHandle other = constant;
    // Setting the type through a copy shows in the original, because both handles share one node.
    other.setType(TypeHandle::boolBase());
    EXPECT_EQ(constant.getType(), TypeHandle::boolBase());

    EXPECT_EQ(ExpressionHandle().getSize(), 0);
    EXPECT_TRUE(ExpressionHandle().empty());
    // These two codes give 0, while KindInlineIf reports three children and an assignment reports
    // precedence 10.
    EXPECT_EQ(ExpressionHandle::precedenceOf(17), 0);
    EXPECT_EQ(ExpressionHandle::childCountOf(524), 0);
    EXPECT_EQ(ExpressionHandle::childCountOf(KindInlineIf), 3);
    EXPECT_EQ(bin(KindAssign, id("a"), k(1)).getPrecedence(), 10);
}

TEST_F(ExpressionRecords, StructuralEqualityAndIdentity)
{
    // equal compares shape, kind, values and symbols; == and != compare node identity. So two
    // separately built x + 1 trees are equal but not ==, while a copy of one is ==.
    ExpressionHandle one = bin(KindPlus, id("x"), k(1));
    ExpressionHandle two = bin(KindPlus, id("x"), k(1));
    EXPECT_TRUE(one.equal(two));
    EXPECT_FALSE(one == two);
    EXPECT_TRUE(one != two);
    EXPECT_TRUE(one == ExpressionHandle(one));
    EXPECT_FALSE(one.equal(bin(KindPlus, id("x"), k(2))));
    EXPECT_FALSE(one.equal(bin(KindMinus, id("x"), k(1))));
    EXPECT_FALSE(one.equal(bin(KindPlus, id("y"), k(1))));
    EXPECT_FALSE(one.equal(un(KindUnaryMinus, id("x"))));
    // An empty handle is equal only to another empty handle, in either direction.
    EXPECT_FALSE(one.equal(ExpressionHandle()));
    EXPECT_FALSE(ExpressionHandle().equal(one));
    EXPECT_TRUE(ExpressionHandle().equal(ExpressionHandle()));
    EXPECT_TRUE(ExpressionHandle() == ExpressionHandle());
    // Positions and types take no part.
    ExpressionHandle elsewhere =
        ExpressionHandle::createBinary(SourcePosition{9, 9, 9, 10}, KindPlus, id("x"), k(1), TypeHandle::boolBase());
    EXPECT_TRUE(one.equal(elsewhere));

    // Less follows creation order and is false with an empty handle.
    EXPECT_TRUE(one < two);
    // one was created before two, so only one < two holds. Any comparison with an empty handle is
    // false, so empty handles sit outside this order.
    EXPECT_FALSE(two < one);
    EXPECT_FALSE(one < ExpressionHandle());
    EXPECT_FALSE(ExpressionHandle() < one);
}

TEST_F(ExpressionRecords, DesignatedSymbol)
{
    struct Case
    {
        ExpressionHandle tree;
        const char* symbol;  // nullptr for the empty symbol
    };
    // getSymbol follows the written place. That is the left side of an assignment, an array's
    // base, the operand of a pre-increment or pre-decrement, the then branch of an inline if (p,
    // not q), the right side of a comma, and a sync's channel. Post-increments, unknown field
    // indices 5 and -1, arithmetic, constants and empty handles give the empty symbol.
    const std::vector<Case> cases = {
        {id("x"), "x"},
        {bin(KindAssign, bin(KindArrayIndex, id("arr"), id("i")), k(3)), "arr"},
        {un(KindPostIncrement, id("x")), nullptr},
        {un(KindPostDecrement, id("x")), nullptr},
        {un(KindPreIncrement, id("x")), "x"},
        {un(KindPreDecrement, id("x")), "x"},
        {ite(id("c"), id("p"), id("q")), "p"},
        {ExpressionHandle::createBinary(here, KindComma, id("a"), id("b")), "b"},
        {ExpressionHandle::createSync(here, id("c"), SyncSend), "c"},
        {ExpressionHandle::createDot(here, id("rec"), 5), nullptr},
        {ExpressionHandle::createDot(here, id("rec"), -1), nullptr},
        {bin(KindPlus, id("x"), k(1)), nullptr},
        {k(4), nullptr},
        {ExpressionHandle(), nullptr},
    };
    for (const Case& c : cases) {
        SymbolHandle s = c.tree.getSymbol();
        if (c.symbol == nullptr)
            EXPECT_TRUE(s.empty()) << c.tree.toString();
        else
            EXPECT_EQ(s, sym(c.symbol)) << c.tree.toString();
    }
    ExpressionHandle field = ExpressionHandle::createDot(here, id("rec"), 0);
    // A valid field access designates the field's own symbol from the record scope, not rec.
    EXPECT_EQ(field.getSymbol(), recordType.getRecordFields().getSymbol(0));
}

TEST_F(ExpressionRecords, ReferencesChangesAndReads)
{
    SymbolHandle f = function("f", PrefixReference, {});
    SymbolHandle h = function("h", PrefixReference | PrefixConstant, {});
    SymbolHandle touchesY = function("touchesY", 0, {sym("y")});
    std::set<SymbolHandle> xs{sym("x")};
    std::set<SymbolHandle> arrs{sym("arr")};
    std::set<SymbolHandle> ys{sym("y")};
    SymbolHandle field = recordType.getRecordFields().getSymbol(0);
    std::set<SymbolHandle> fields{field};

    // Only the root variable of the assigned side counts. Reading x on the right of y = x is no
    // change to x.
    EXPECT_TRUE(bin(KindAssign, id("x"), k(1)).changesAnyOf(xs));
    EXPECT_FALSE(bin(KindAssign, id("y"), id("x")).changesAnyOf(xs));
    ExpressionHandle arrayWrite = bin(KindAssign, bin(KindArrayIndex, id("arr"), id("j")), k(1));
    // Writing arr[j] changes arr, so it matches {arr} and not {x}.
    EXPECT_FALSE(arrayWrite.changesAnyOf(xs));
    EXPECT_TRUE(arrayWrite.changesAnyOf(arrs));
    // x passed as f's reference argument is a change. Passed as the value argument, or to h's
    // constant reference, it is not.
    EXPECT_TRUE(call(f, {id("x"), k(1)}).changesAnyOf(xs));
    EXPECT_FALSE(call(f, {k(1), id("x")}).changesAnyOf(xs));
    EXPECT_FALSE(call(h, {id("x"), k(1)}).changesAnyOf(xs));
    // touchesY's declared changes count for any call, even one with constant arguments.
    EXPECT_TRUE(call(touchesY, {k(1), k(2)}).changesAnyOf(ys));
    EXPECT_FALSE(call(touchesY, {k(1), k(2)}).changesAnyOf(xs));
    EXPECT_TRUE(un(KindPostIncrement, id("x")).changesAnyOf(xs));
    // A change anywhere below counts.
    EXPECT_TRUE(bin(KindPlus, k(1), un(KindPreDecrement, id("x"))).changesAnyOf(xs));
    EXPECT_TRUE(bin(KindAssign, ExpressionHandle::createDot(here, id("rec"), 0), k(1)).changesAnyOf(fields));
    // Assigning through an inline if counts a change to x even though x is only the else branch.
    EXPECT_TRUE(bin(KindAssign, ite(id("c"), id("p"), id("x")), k(1)).changesAnyOf(xs));
    EXPECT_FALSE(ExpressionHandle().changesAnyOf(xs));

    // A call of something that is not a function changes nothing.
    ExpressionHandle notAFunction = ExpressionHandle::createNary(here, KindCall, {id("x"), id("x")});
    // Child 0 here is the variable x, not a function, so neither query reports anything.
    EXPECT_FALSE(notAFunction.changesAnyOf(xs));
    std::set<SymbolHandle> collected;
    notAFunction.collectChanges(collected);
    EXPECT_TRUE(collected.empty());

    // dependsOnAnyOf looks at every node, so x nested under a multiply counts.
    EXPECT_TRUE(bin(KindPlus, id("y"), bin(KindMultiply, k(2), id("x"))).dependsOnAnyOf(xs));
    EXPECT_FALSE(bin(KindPlus, id("y"), k(2)).dependsOnAnyOf(xs));
    EXPECT_FALSE(ExpressionHandle().dependsOnAnyOf(xs));

    // isReferenceTo is true when the expression designates a variable in the set. Unlike getSymbol
    // it accepts either inline-if branch (x is the else branch), and a post-increment designates
    // nothing.
    EXPECT_TRUE(arrayWrite.isReferenceTo(arrs));
    EXPECT_FALSE(un(KindPostIncrement, id("x")).isReferenceTo(xs));
    EXPECT_TRUE(ite(id("c"), id("p"), id("x")).isReferenceTo(xs));
    EXPECT_FALSE(ExpressionHandle().isReferenceTo(xs));

    // Collected: the variables at the roots of the writes (the record, not
    // its field), of the reference arguments, and the changes of the
    // functions called.
    std::set<SymbolHandle> changes;
    ExpressionHandle all = ExpressionHandle::createBinary(
        here, KindComma, bin(KindAssign, ExpressionHandle::createDot(here, id("rec"), 0), call(f, {id("a"), id("b")})),
        bin(KindPlus, un(KindPostIncrement, id("i")), call(touchesY, {id("c"), k(0)})));
    all.collectChanges(changes);
    // rec comes from the field write, a from f's reference parameter, i from the post-increment,
    // and y from touchesY. b and c are value arguments and add nothing.
    EXPECT_EQ(changes, (std::set<SymbolHandle>{sym("rec"), sym("a"), sym("i"), sym("y")}));
    // Through elements, fields, both branches of an inline if, and a field
    // passed by reference.
    changes.clear();
    ExpressionHandle element = bin(KindArrayIndex, id("arr"), id("j"));
    ExpressionHandle nested =
        ExpressionHandle::createBinary(here, KindComma, bin(KindAssign, ite(id("c"), element, id("p")), k(1)),
                                       call(f, {ExpressionHandle::createDot(here, id("rec"), 0), k(2)}));
    nested.collectChanges(changes);
    // arr comes from the element in the then branch, p from the else branch, and rec from the
    // field passed by reference. The condition c and the index j are only read.
    EXPECT_EQ(changes, (std::set<SymbolHandle>{sym("arr"), sym("p"), sym("rec")}));
}

TEST_F(ExpressionRecords, HandleAssignmentEdgeCases)
{
    ExpressionHandle e = bin(KindPlus, id("x"), bin(KindMinus, id("y"), k(2)));
    ExpressionHandle& self = e;
    // Self-assignment through a reference leaves the tree intact.
    e = self;
    EXPECT_EQ(e.toString(), "x + (y - 2)");
    // Assigning a child of the handle's own node releases the node safely.
    e = e[1];
    EXPECT_EQ(e.toString(), "y - 2");
    // The same steps repeat from the new node down to a leaf.
    e = e[0];
    EXPECT_EQ(e.toString(), "y");
    e = ExpressionHandle();
    EXPECT_TRUE(e.empty());
}

TEST_F(ExpressionRecords, DeepTreesDoNotRecurse)
{
    // Both trees are left-leaning chains of 99999 additions, deep enough that per-node recursion
    // on the call stack would be a risk.
    const int terms = 100000;
    ExpressionHandle left = id("x");
    ExpressionHandle other = id("x");
    for (int n = 1; n < terms; ++n) {
        left = bin(KindPlus, left, k(1));
        other = bin(KindPlus, other, k(1));
    }
    EXPECT_TRUE(left.equal(other));
    std::string text = left.toString();
    // The text is "x" plus " + 1" per addition, 1 + 4 * 99999 = 399997 characters, with no
    // parentheses since every nesting is on the left.
    EXPECT_EQ(text.size(), 1 + 4u * (terms - 1));
    EXPECT_EQ(text.substr(0, 9), "x + 1 + 1");

    ExpressionHandle right = k(1);
    // The chain of nots prints one "!" per not before the "1": 99999 + 1 = 100000 characters.
    for (int n = 1; n < terms; ++n)
        right = ExpressionHandle::createUnary(here, KindNot, right);
    std::set<SymbolHandle> xs{sym("x")};
    EXPECT_FALSE(right.changesAnyOf(xs));
    EXPECT_TRUE(left.dependsOnAnyOf(xs));
    EXPECT_EQ(right.toString().size(), size_t(terms));
    // Dropping the roots releases the whole chains inside the test body.
    left = ExpressionHandle();
    right = ExpressionHandle();
}

// Every kind has one class, and the class agrees with the child count and
// precedence tables; a code that is no kind has neither.
TEST(ExpressionKinds, EveryKindHasOneClassThatFitsItsShape)
{
    int kinds = 0;
    // The range is scanned as a superset of the kind codes; codes that are no kind must report
    // zero children and zero precedence.
    for (int32_t code = -1; code <= 1024; ++code) {
        const uint32_t classes = kindClasses(code);
        const int32_t children = ExpressionHandle::childCountOf(code);
        const int32_t precedence = ExpressionHandle::precedenceOf(code);
        if (!isKind(code)) {
            EXPECT_EQ(children, 0) << code;
            EXPECT_EQ(precedence, 0) << code;
            continue;
        }
        ++kinds;
        // Each kind has exactly one class bit set. Every kind except KindSync has a non-zero
        // precedence.
        EXPECT_EQ(__builtin_popcount(classes), 1) << code;
        EXPECT_TRUE(precedence != 0 || code == KindSync) << code;
        int32_t shape = -1;  // the child count the class prescribes, -1 for any
        if ((classes & (ClassArithmetic | ClassLogical | ClassComparison | ClassAssignment)) != 0)
            shape = 2;
        else if ((classes & (ClassIncrement | ClassUnary)) != 0)
            shape = 1;
        else if ((classes & ClassLeaf) != 0)
            shape = 0;
        // Arithmetic, logical, comparison and assignment kinds have two children; increments and
        // unary operators one; leaves none. Other classes accept any count.
        EXPECT_TRUE(shape == -1 || children == shape) << code;
        // The property class holds exactly the kinds with precedence -1, except KindList, which
        // has -1 but is not a property.
        EXPECT_EQ((classes & ClassProperty) != 0, precedence == -1 && code != KindList) << code;
        // Value operators are the arithmetic and comparison kinds plus && and ||. A kind writes
        // its operand exactly when it is an assignment or an increment.
        EXPECT_EQ(isValueOperator(code), isArithmetic(code) || isComparison(code) || code == KindAnd || code == KindOr)
            << code;
        EXPECT_EQ(writesOperand(code), isAssignment(code) || isIncrement(code)) << code;
    }
    // The kinds of the table in expression.h.
    EXPECT_EQ(kinds, 53);
    // KindAnd is logical rather than arithmetic, and KindRate counts as a unary operator, not
    // arithmetic.
    EXPECT_TRUE(isArithmetic(KindMax) && !isArithmetic(KindAnd) && !isArithmetic(KindRate));
    EXPECT_TRUE(isComparison(KindGreater) && !isComparison(KindNot));
    EXPECT_TRUE(isAssignment(KindShiftRightAssign) && isIncrement(KindPreDecrement) && isUnaryOperator(KindRate));
}
