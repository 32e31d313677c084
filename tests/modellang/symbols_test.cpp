/*
 * Tests scopes, symbols, type handles and integer ranges. A scope is a list of symbols with an
 * optional parent. `addSymbol` appends, `getIndexOf` searches only the scope itself, and `resolve`
 * also walks up the parents. Type handles come as fixed base types or as created compound types.
 * `setPrefix` returns a modified copy and leaves the original alone. `IntRange` starts empty and
 * supports join, intersect and containment.
 */
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "modellang/expression.h"
#include "modellang/symbols.h"

using namespace KLOB;

namespace {
// Fixed source position given to every constant expression these tests build; no assertion depends
// on its values.
const SourcePosition here{1, 1, 1, 2};

// Wraps an integer as a constant expression, used for range bounds, array sizes and invariants.
ExpressionHandle k(int32_t v)
{
    return ExpressionHandle::createConstant(here, v);
}
}

TEST(Symbols, LatestNameHidesEarlierAndInnerHidesOuter)
{
    ScopeHandle global = ScopeHandle::createScope();
    // Both symbols named x are kept side by side: the size is 2, and the later one wins by name.
    SymbolHandle first = global.addSymbol("x", TypeHandle::intBase(), nullptr);
    SymbolHandle second = global.addSymbol("x", TypeHandle::boolBase(), nullptr);
    EXPECT_EQ(global.getSize(), 2);
    EXPECT_EQ(global.getSymbol(0), first);
    EXPECT_EQ(global.getSymbol(1), second);
    EXPECT_EQ(global.getIndexOf("x"), 1);
    SymbolHandle found;
    ASSERT_TRUE(global.resolve("x", found));
    EXPECT_EQ(found, second);

    // The block is created before g is added to global at the next line, yet resolving g through
    // the block still finds it, so lookup reads the parent when resolve runs.
    ScopeHandle block = ScopeHandle::createScope(global);
    SymbolHandle local = block.addSymbol("x", TypeHandle::intBase(), nullptr);
    SymbolHandle onlyGlobal = global.addSymbol("g", TypeHandle::intBase(), nullptr);
    ASSERT_TRUE(block.resolve("x", found));
    EXPECT_EQ(found, local);
    ASSERT_TRUE(global.resolve("x", found));
    EXPECT_EQ(found, second);
    ASSERT_TRUE(block.resolve("g", found));
    EXPECT_EQ(found, onlyGlobal);
    // getIndexOf sees only the block's own symbols, so a name that resolve finds in the parent
    // gives -1 here.
    EXPECT_EQ(block.getIndexOf("g"), -1);
    EXPECT_FALSE(block.resolve("missing", found));
    EXPECT_EQ(found, onlyGlobal);  // untouched when not found

    EXPECT_TRUE(block.hasParent());
    EXPECT_EQ(block.getParent(), global);
    EXPECT_FALSE(global.hasParent());
    // A root scope answers getParent with NoParentException rather than an empty handle, so
    // callers check hasParent first.
    EXPECT_THROW(global.getParent(), NoParentException);
    EXPECT_EQ(local.getScope(), block);
}

// An empty name takes a slot and counts toward getSize, but neither getIndexOf nor resolve can
// reach it.
TEST(Symbols, EmptyNamesAreCountedButNotFound)
{
    ScopeHandle scope = ScopeHandle::createScope();
    scope.addSymbol("", TypeHandle::intBase(), nullptr);
    EXPECT_EQ(scope.getSize(), 1);
    EXPECT_EQ(scope.getIndexOf(""), -1);
    SymbolHandle found;
    EXPECT_FALSE(scope.resolve("", found));
}

// add appends the symbols of another scope after the existing ones. Here body holds bool n at 0
// and the parameter n at 1, so the latest n hides the first. The added symbol still reports
// parameters as its scope.
TEST(Symbols, AddingAScopeKeepsOwnersAndRemapsNames)
{
    ScopeHandle parameters = ScopeHandle::createScope();
    SymbolHandle n = parameters.addSymbol("n", TypeHandle::intBase(), nullptr);
    ScopeHandle body = ScopeHandle::createScope();
    body.addSymbol("n", TypeHandle::boolBase(), nullptr);
    body.add(parameters);
    EXPECT_EQ(body.getSize(), 2);
    EXPECT_EQ(body.getIndexOf("n"), 1);
    EXPECT_EQ(body.getSymbol(1), n);
    EXPECT_EQ(n.getScope(), parameters);
}

TEST(Symbols, FieldsAndOrderByCreation)
{
    ScopeHandle scope = ScopeHandle::createScope();
    int marker = 0;
    SymbolHandle s = scope.addSymbol("s", TypeHandle::intBase(), &marker);
    EXPECT_EQ(s.getName(), "s");
    EXPECT_EQ(s.getData(), &marker);
    // The handle and the scope share one symbol: the type set through s is read back through
    // scope.getSymbol(0).
    s.setData(nullptr);
    EXPECT_EQ(s.getData(), nullptr);
    s.setType(TypeHandle::clockBase());
    EXPECT_EQ(scope.getSymbol(0).getType(), TypeHandle::clockBase());

    // Symbols created in some order, inserted in another: a set lists them
    // in creation order, with the empty handle first.
    std::vector<SymbolHandle> made;
    for (int i = 0; i < 20; ++i)
        made.push_back(scope.addSymbol("v" + std::to_string(i), TypeHandle::intBase(), nullptr));
    std::set<SymbolHandle> ordered;
    // Odd indices go in descending, then even ones ascending, so insertion order differs from
    // creation order and cannot explain the sorted result.
    for (int i = 19; i >= 0; i -= 2)
        ordered.insert(made[size_t(i)]);
    for (int i = 0; i < 20; i += 2)
        ordered.insert(made[size_t(i)]);
    ordered.insert(SymbolHandle());
    std::vector<SymbolHandle> listed(ordered.begin(), ordered.end());
    // 21 entries: the 20 created symbols plus the empty handle.
    ASSERT_EQ(listed.size(), 21u);
    EXPECT_TRUE(listed[0].empty());
    for (size_t i = 0; i < made.size(); ++i)
        EXPECT_EQ(listed[i + 1], made[i]);
    // The empty handle is not less than itself and equals another empty handle, as a strict weak
    // ordering for std::set requires.
    EXPECT_FALSE(SymbolHandle() < SymbolHandle());
    EXPECT_EQ(SymbolHandle(), SymbolHandle());
}

// Covers all 18 base types: each is non-empty, is its own base, carries no prefix bits, and
// differs from every other base.
TEST(Types, BaseTypesAreDistinctAndTheirOwnBase)
{
    const std::vector<TypeHandle> bases = {
        TypeHandle::untypedBase(),  TypeHandle::voidBase(),     TypeHandle::clockBase(),
        TypeHandle::intBase(),      TypeHandle::boolBase(),     TypeHandle::locationBase(),
        TypeHandle::channelBase(),  TypeHandle::templateBase(), TypeHandle::instanceBase(),
        TypeHandle::functionBase(), TypeHandle::arrayBase(),    TypeHandle::recordBase(),
        TypeHandle::processBase(),  TypeHandle::typedefBase(),  TypeHandle::invariantBase(),
        TypeHandle::guardBase(),    TypeHandle::diffBase(),     TypeHandle::constraintBase(),
    };
    for (size_t i = 0; i < bases.size(); ++i) {
        ASSERT_FALSE(bases[i].empty());
        EXPECT_EQ(bases[i].getBase(), bases[i]);
        EXPECT_EQ(bases[i].getPrefix(), 0u);
        // Starting j at i + 1 compares each pair once (18 × 17 / 2 = 153 checks); the streamed
        // indices name a failing pair.
        for (size_t j = i + 1; j < bases.size(); ++j)
            EXPECT_NE(bases[i], bases[j]) << i << " " << j;
    }
}

TEST(Types, CreatedTypesCarryTheirFields)
{
    ScopeHandle scope = ScopeHandle::createScope();
    // An integer type has the int base and keeps its bound expressions, here 0 and 10.
    TypeHandle range = TypeHandle::createInteger(k(0), k(10));
    EXPECT_EQ(range.getBase(), TypeHandle::intBase());
    EXPECT_EQ(range.getRange().first.getValue(), 0);
    EXPECT_EQ(range.getRange().second.getValue(), 10);

    TypeHandle array = TypeHandle::createArray(k(4), TypeHandle::boolBase());
    EXPECT_EQ(array.getBase(), TypeHandle::arrayBase());
    EXPECT_EQ(array.getSub(), TypeHandle::boolBase());
    EXPECT_EQ(array.getArraySize().getValue(), 4);

    TypeHandle function = TypeHandle::createFunction(scope, TypeHandle::intBase());
    EXPECT_EQ(function.getBase(), TypeHandle::functionBase());
    EXPECT_EQ(function.getReturnType(), TypeHandle::intBase());
    EXPECT_EQ(function.getParameters(), scope);

    // Record, template, process and type-name handles keep the scope or sub type they were made
    // from.
    EXPECT_EQ(TypeHandle::createRecord(scope).getRecordFields(), scope);
    EXPECT_EQ(TypeHandle::createTemplate(scope).getBase(), TypeHandle::templateBase());
    EXPECT_EQ(TypeHandle::createProcess(scope).getScope(), scope);
    EXPECT_EQ(TypeHandle::createTypeName(TypeHandle::clockBase()).getSub(), TypeHandle::clockBase());
}

TEST(Types, PrefixesMakeCopies)
{
    TypeHandle range = TypeHandle::createInteger(k(0), k(10));
    // setPrefix returns a new handle, so range stays without the constant bit.
    TypeHandle constant = range.setPrefix(true, PrefixConstant);
    EXPECT_FALSE(range.hasPrefix(PrefixConstant));
    EXPECT_TRUE(constant.hasPrefix(PrefixConstant));
    // The copy is a different handle even though its base and bounds equal the original's, so
    // handles compare by identity, not by content.
    EXPECT_NE(constant, range);
    EXPECT_EQ(constant.getBase(), range.getBase());
    EXPECT_EQ(constant.getRange().first, range.getRange().first);
    EXPECT_EQ(constant.getRange().second, range.getRange().second);
    // A mask with two bits passes when one of them is set (Constant here) and fails when neither
    // is (Meta and Reference).
    EXPECT_TRUE(constant.hasPrefix(PrefixConstant | PrefixMeta));
    EXPECT_FALSE(constant.hasPrefix(PrefixMeta | PrefixReference));

    TypeHandle both = constant.setPrefix(true, PrefixReference);
    // Clearing Constant from both keeps its Reference bit, and both itself still has Constant.
    TypeHandle cleared = both.setPrefix(false, PrefixConstant);
    EXPECT_TRUE(cleared.hasPrefix(PrefixReference));
    EXPECT_FALSE(cleared.hasPrefix(PrefixConstant));
    EXPECT_TRUE(both.hasPrefix(PrefixConstant));

    TypeHandle array = TypeHandle::createArray(k(2), TypeHandle::intBase());
    TypeHandle constArray = array.setPrefix(true, PrefixConstant);
    // A prefixed array copy shares its element type and size expression with the original.
    EXPECT_EQ(constArray.getSub(), array.getSub());
    EXPECT_EQ(constArray.getArraySize(), array.getArraySize());
}

TEST(Types, TextForms)
{
    ScopeHandle fields = ScopeHandle::createScope();
    fields.addSymbol("a", TypeHandle::createInteger(k(0), k(3)), nullptr);
    fields.addSymbol("b", TypeHandle::boolBase(), nullptr);
    ScopeHandle empty = ScopeHandle::createScope();
    struct Case
    {
        TypeHandle type;
        const char* expected;
    };
    // Integers print as int whatever their range or prefix. Nested arrays list sizes outermost
    // first, records list their fields, and an array of records appends its size after the struct.
    // Function, location and type-name types print unknown, and an empty handle prints null.
    const std::vector<Case> cases = {
        {TypeHandle(), "null"},
        {TypeHandle::intBase(), "int"},
        {TypeHandle::createInteger(k(0), k(10)), "int"},
        {TypeHandle::intBase().setPrefix(true, PrefixConstant), "int"},
        {TypeHandle::boolBase(), "bool"},
        {TypeHandle::clockBase(), "clock"},
        {TypeHandle::channelBase(), "channel"},
        {TypeHandle::invariantBase(), "invariant"},
        {TypeHandle::guardBase(), "guard"},
        {TypeHandle::diffBase(), "diff"},
        {TypeHandle::constraintBase(), "constraint"},
        {TypeHandle::createArray(k(2), TypeHandle::createArray(k(3), TypeHandle::intBase())), "int[2][3]"},
        {TypeHandle::createRecord(fields), "struct { int a; bool b; }"},
        {TypeHandle::createArray(k(2), TypeHandle::createRecord(fields)), "struct { int a; bool b; }[2]"},
        {TypeHandle::createFunction(empty, TypeHandle::intBase()), "unknown"},
        {TypeHandle::locationBase(), "unknown"},
        {TypeHandle::createTypeName(TypeHandle::intBase()), "unknown"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.type.toString(), c.expected);
    std::ostringstream out;
    // Streaming a type gives the same text as toString.
    out << TypeHandle::createArray(k(5), TypeHandle::clockBase());
    EXPECT_EQ(out.str(), "clock[5]");
}

TEST(IntRanges, Operations)
{
    IntRange empty;
    EXPECT_TRUE(empty.isEmpty());
    // The default range has lower INT32_MAX above upper INT32_MIN, which isEmpty treats as empty.
    // Joining with it returns the other operand unchanged.
    EXPECT_EQ(empty, IntRange(INT32_MAX, INT32_MIN));
    EXPECT_EQ(empty.join(IntRange(3)), IntRange(3, 3));
    EXPECT_EQ(IntRange(3).join(empty), IntRange(3, 3));
    EXPECT_TRUE(IntRange(0, 5).intersect(IntRange(7, 9)).isEmpty());
    EXPECT_EQ(IntRange(0, 5).intersect(IntRange(3, 9)), IntRange(3, 5));
    // join gives the hull and covers the gap: [0,5] with [7,9] yields [0,9], not two pieces.
    EXPECT_EQ(IntRange(0, 5).join(IntRange(7, 9)), IntRange(0, 9));
    EXPECT_FALSE(IntRange(4).isEmpty());
    EXPECT_NE(IntRange(1, 2), IntRange(1, 3));

    struct Case
    {
        IntRange inner;
        bool contained;
    };
    // Containment is inclusive at both ends: [10,10] and [0,10] fit in [0,10], but [2,11] and
    // [-1,5] each overshoot by one.
    const Case cases[] = {
        {{2, 5}, true}, {{0, 10}, true}, {{2, 11}, false}, {{-1, 5}, false}, {{10, 10}, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IntRange(0, 10).contains(c.inner), c.contained) << c.inner.lower << " " << c.inner.upper;
    EXPECT_TRUE(IntRange(0, 10).contains(0));
    EXPECT_TRUE(IntRange(0, 10).contains(10));
    EXPECT_FALSE(IntRange(0, 10).contains(11));
    // An empty range contains no value.
    EXPECT_FALSE(empty.contains(0));
}
