/*
 * Tests drive ExpressionBuilder in two ways: through readModelText, and through direct push/make
 * calls against a small fixture model. They check node kinds, types, source positions, the
 * messages gathered in the ErrorCollector, and the size of the expression stack. The fixture
 * builder lives for a whole test, so every parse leaves its tree on the shared stack. get(0)
 * always reads the newest entry. Two seeded generators produce random text: fully parenthesised
 * expressions for a print-and-reparse round trip, and loose token strings that check recovery
 * after syntax errors.
 */
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "modellang/expressionbuilder.h"
#include "modellang/parser.h"
#include "parse_helpers.h"

using namespace KLOB;
using testing_support::errorText;

namespace {

// A builder whose frame a test can move into a template.
class FramedBuilder : public ExpressionBuilder
{
public:
    using ExpressionBuilder::ExpressionBuilder;
    // Replacing the inherited frame makes later lookups resolve in the given scope, which is how
    // template locations such as l become visible.
    void enter(const ScopeHandle& scope) { frame = scope; }
};

// x, y, z: int; a: int[3]; r: { int f; bool g; }; fun(): int; template T
// with location l; Proc: a process of T.
class ExpressionBuilderTest : public ::testing::Test
{
protected:
    // The builder receives the model's address; model is declared before builder, so it is
    // constructed first.
    ExpressionBuilderTest() : builder(&model)
    {
        declarations_t& globals = model.getGlobals();
        for (const char* name : {"x", "y", "z"})
            model.addVariable(&globals, TypeHandle::intBase(), name, ExpressionHandle());
        // arrayType is kept so the test can compare it with the type that a++ carries.
        arrayType =
            TypeHandle::createArray(ExpressionHandle::createConstant(SourcePosition{}, 3), TypeHandle::intBase());
        model.addVariable(&globals, arrayType, "a", ExpressionHandle());
        ScopeHandle fields = ScopeHandle::createScope();
        // The fields are added f then g, so g has index 1, which is the value r.g is expected to
        // carry.
        fields.addSymbol("f", TypeHandle::intBase(), nullptr);
        fields.addSymbol("g", TypeHandle::boolBase(), nullptr);
        recordType = TypeHandle::createRecord(fields);
        model.addVariable(&globals, recordType, "r", ExpressionHandle());
        // addFunction reports the new declaration through this out-parameter; the tests never read
        // it.
        FunctionDecl* function = nullptr;
        globals.addFunction(TypeHandle::createFunction(ScopeHandle::createScope(), TypeHandle::intBase()), "fun",
                            function);
        templ = model.addTemplate("T", ScopeHandle());
        // k is added before l, so l has index 1; Proc.l is checked against that index.
        templ->addLocation("k", ExpressionHandle());
        templ->addLocation("l", ExpressionHandle());
        // Giving Proc a process type over the template scope lets Proc.l resolve to a location of
        // T.
        globals.scope.addSymbol("Proc", TypeHandle::createProcess(templ->scope), nullptr);
    }

    // Parses one expression; the stack must end with exactly one entry more.
    ExpressionHandle parse(const std::string& text, int mode = ParseExpression)
    {
        // The size is recorded first so an extra or missing push during the parse shows up as a
        // failed expectation.
        size_t before = builder.expressionStack().size();
        // A result of 0 means success; the true argument selects the new syntax and mode picks the
        // grammar entry point.
        EXPECT_EQ(readModelText(text.c_str(), &builder, &errors, true, mode), 0) << text;
        EXPECT_EQ(builder.expressionStack().size(), before + 1) << text;
        return builder.expressionStack().get(0);
    }

    TimedAutomataSystem model;
    TypeHandle arrayType;
    TypeHandle recordType;
    TemplateDecl* templ = nullptr;
    FramedBuilder builder;
    ErrorCollector errors;
};

TEST_F(ExpressionBuilderTest, BuildsTypedTrees)
{
    // Columns run from 1 with an exclusive end: x is column 1 and the 1 is column 5, so the sum
    // spans 1 to 6. The plus node itself stays untyped while its identifier child takes x's int
    // type.
    ExpressionHandle sum = parse("x + 1");
    EXPECT_EQ(sum.getKind(), KindPlus);
    EXPECT_EQ(sum.getType(), TypeHandle::untypedBase());
    EXPECT_EQ(sum[0].getKind(), KindIdentifier);
    EXPECT_EQ(sum[0].getSymbol().getName(), "x");
    EXPECT_EQ(sum[0].getType(), TypeHandle::intBase());
    EXPECT_EQ(sum[1].getKind(), KindConstant);
    EXPECT_EQ(sum[1].getValue(), 1);
    EXPECT_EQ(sum.getPosition().firstColumn, 1);
    EXPECT_EQ(sum.getPosition().lastColumn, 6);

    EXPECT_EQ(parse("-x").getKind(), KindUnaryMinus);
    // Unary plus adds no node; the operand itself is the result.
    ExpressionHandle plus = parse("+x");
    EXPECT_EQ(plus.getKind(), KindIdentifier);
    // Boolean literals become integer constants, 1 for true and 0 for false.
    EXPECT_EQ(parse("true").getValue(), 1);
    EXPECT_EQ(parse("false").getValue(), 0);
    EXPECT_EQ(parse("!x").getKind(), KindNot);
    EXPECT_EQ(parse("x'").getKind(), KindRate);

    ExpressionHandle inlineIf = parse("x ? r : r");
    EXPECT_EQ(inlineIf.getKind(), KindInlineIf);
    EXPECT_EQ(inlineIf.getType(), recordType);
    ExpressionHandle assignment = parse("a[1] = x");
    EXPECT_EQ(assignment.getKind(), KindAssign);
    EXPECT_EQ(assignment[0].getKind(), KindArrayIndex);
    EXPECT_EQ(assignment[0].getType(), TypeHandle::intBase());
    EXPECT_EQ(assignment.getType(), TypeHandle::intBase());
    // Indexing a name that is not an array leaves the index node untyped, while a++ carries its
    // operand's type unchanged.
    EXPECT_EQ(parse("x[1]").getType(), TypeHandle::untypedBase());
    EXPECT_EQ(parse("a++").getType(), arrayType);
    EXPECT_EQ(parse("--x").getKind(), KindPreDecrement);

    ExpressionHandle call = parse("fun(1, 2)");
    EXPECT_EQ(call.getKind(), KindCall);
    // A call node holds the callee plus one child per argument, so two arguments give size 3; its
    // type is the function's return type.
    EXPECT_EQ(call.getSize(), 3);
    EXPECT_EQ(call.getType(), TypeHandle::intBase());

    ExpressionHandle field = parse("r.g");
    EXPECT_EQ(field.getKind(), KindDot);
    // A member access stores the member's index as its value: g is the second field, so 1.
    EXPECT_EQ(field.getValue(), 1);
    EXPECT_EQ(field.getType(), TypeHandle::boolBase());
    ExpressionHandle location = parse("Proc.l");
    EXPECT_EQ(location.getKind(), KindDot);
    EXPECT_EQ(location.getValue(), 1);
    EXPECT_EQ(location.getType(), TypeHandle::intBase());

    // Comma expressions are typed like their right operand.
    builder.pushIdentifier("x");
    builder.pushIdentifier("r");
    builder.makeComma();
    EXPECT_EQ(builder.expressionStack().get(0).getType(), recordType);
    EXPECT_EQ(errorText(errors), "");
}

TEST_F(ExpressionBuilderTest, NameErrorsKeepTheStackBalanced)
{
    // An unknown name is replaced by constant 0 so the binary operator still finds two operands.
    ExpressionHandle sum = parse("yy + 1");
    EXPECT_EQ(sum.getKind(), KindPlus);
    EXPECT_EQ(sum[0].getKind(), KindConstant);
    EXPECT_EQ(sum[0].getValue(), 0);

    // An unknown callee collapses the whole call, arguments included, into a single constant 0.
    ExpressionHandle unknownCall = parse("g(1, 2)");
    EXPECT_EQ(unknownCall.getKind(), KindConstant);
    EXPECT_EQ(unknownCall.getValue(), 0);

    // A template name still becomes an identifier node, but an error is reported for it.
    ExpressionHandle templateName = parse("T + 1");
    EXPECT_EQ(templateName[0].getKind(), KindIdentifier);
    builder.enter(templ->scope);
    // Even inside the template's frame, a location name is reported the same way as the template
    // name.
    ExpressionHandle locationName = parse("l");
    EXPECT_EQ(locationName.getKind(), KindIdentifier);

    // Each position spans the offending name only: yy covers columns 1 to 3, the single-letter
    // names 1 to 2.
    EXPECT_EQ(errorText(errors), "Unknown identifier: yy @1.1-1.3 | Unknown identifier: g @1.1-1.3 | "
                                 "Identifier of this type cannot be referenced in an expression @1.1-1.2 | "
                                 "Identifier of this type cannot be referenced in an expression @1.1-1.2");
}

TEST_F(ExpressionBuilderTest, MemberErrorsGoToTheCollector)
{
    // A missing member gives index -1 and no type, and the error spans the whole access, columns 1
    // to 4.
    ExpressionHandle missing = parse("r.z");
    EXPECT_EQ(missing.getKind(), KindDot);
    EXPECT_EQ(missing.getValue(), -1);
    EXPECT_EQ(missing.getType(), TypeHandle::untypedBase());
    ExpressionHandle notRecord = parse("x.z");
    EXPECT_EQ(notRecord.getValue(), -1);
    EXPECT_EQ(errorText(errors), "r has no member named z @1.1-1.4 | This is not a structure @1.1-1.4");

    // Without a collector the errors have nowhere to go, and nothing breaks.
    FramedBuilder unattached(&model);
    unattached.pushIdentifier("x");
    unattached.makeMemberAccess("z");
    EXPECT_EQ(unattached.expressionStack().get(0).getKind(), KindDot);
}

TEST_F(ExpressionBuilderTest, NameQueries)
{
    // Built-in type names count as type names; declared variables and unknown names do not.
    EXPECT_TRUE(builder.isTypeName("int"));
    EXPECT_TRUE(builder.isTypeName("clock"));
    EXPECT_FALSE(builder.isTypeName("x"));
    EXPECT_FALSE(builder.isTypeName("nothing"));
    // Locations are only known once the frame is a template scope.
    EXPECT_FALSE(builder.isLocationName("l"));
    builder.enter(templ->scope);
    EXPECT_TRUE(builder.isLocationName("l"));
    EXPECT_FALSE(builder.isLocationName("x"));
    EXPECT_FALSE(builder.isPropertyBuilder());
    // Declaration and property callbacks are rejected by an expression builder, while requestQuit
    // is accepted.
    EXPECT_THROW(builder.declareVariable("v", 0, false), NotSupportedException);
    EXPECT_THROW(builder.addProperty(KindEF, 1), NotSupportedException);
    EXPECT_NO_THROW(builder.requestQuit());

    // Without a model no name is a type, and pushIdentifier throws, yet the stack still ends with
    // one entry.
    ExpressionBuilder noModel(nullptr);
    EXPECT_FALSE(noModel.isTypeName("int"));
    EXPECT_THROW(noModel.pushIdentifier("x"), TypeException);
    EXPECT_EQ(noModel.expressionStack().size(), 1u);
}

// After a syntax error the counts need not match the stack: every operation
// on a short stack stays inside it and leaves what it promises.
TEST_F(ExpressionBuilderTest, OperationsOnAShortStack)
{
    const std::vector<std::pair<const char*, std::function<void(ExpressionBuilder&)>>> operations = {
        {"callEnd", [](ExpressionBuilder& b) { b.callEnd(3); }},
        {"makeIndex", [](ExpressionBuilder& b) { b.makeIndex(); }},
        {"makePostIncrement", [](ExpressionBuilder& b) { b.makePostIncrement(); }},
        {"makePreIncrement", [](ExpressionBuilder& b) { b.makePreIncrement(); }},
        {"makePostDecrement", [](ExpressionBuilder& b) { b.makePostDecrement(); }},
        {"makePreDecrement", [](ExpressionBuilder& b) { b.makePreDecrement(); }},
        {"makeAssignment", [](ExpressionBuilder& b) { b.makeAssignment(KindAssign); }},
        {"makeUnary", [](ExpressionBuilder& b) { b.makeUnary(KindMinus); }},
        {"makeBinary", [](ExpressionBuilder& b) { b.makeBinary(KindPlus); }},
        {"makeInlineIf", [](ExpressionBuilder& b) { b.makeInlineIf(); }},
        {"makeComma", [](ExpressionBuilder& b) { b.makeComma(); }},
        {"makeMemberAccess", [](ExpressionBuilder& b) { b.makeMemberAccess("f"); }},
    };
    // Zero to two held operands are fewer than most operations consume, for example three for
    // makeInlineIf and four for callEnd(3).
    for (size_t held = 0; held < 3; ++held) {
        for (const auto& [name, operation] : operations) {
            // A fresh builder per case keeps entries from one operation out of the next.
            ExpressionBuilder b(&model);
            b.attachErrorHandler(&errors);
            for (size_t i = 0; i < held; ++i)
                b.pushInteger(static_cast<int32_t>(i));
            operation(b);
            EXPECT_GE(b.expressionStack().size(), 1u) << name << " on " << held;
            // An operation may shrink the stack but never grow it past what was held. On an empty
            // stack it leaves exactly one entry.
            EXPECT_LE(b.expressionStack().size(), std::max<size_t>(held, 1)) << name << " on " << held;
            EXPECT_FALSE(b.expressionStack().get(0).empty()) << name;
            // A member access on an integer prints nothing; printing must
            // still stay inside the tree.
            (void)b.expressionStack().get(0).toString();
        }
    }
    ExpressionBuilder b(&model);
    // Unary plus on an empty stack pushes nothing, unlike the operations above.
    b.makeUnary(KindPlus);
    EXPECT_EQ(b.expressionStack().size(), 0u);
    // Popping past the bottom empties the stack, and reading beyond the size returns an empty
    // handle; replaceTop on an empty stack then pushes.
    b.expressionStack().pop(5);
    EXPECT_TRUE(b.expressionStack().get(3).empty());
    b.expressionStack().replaceTop(ExpressionHandle::createConstant(SourcePosition{}, 4));
    EXPECT_EQ(b.expressionStack().size(), 1u);
}

// Random expressions, written with every operator parenthesised: printing
// the parsed tree and parsing that text again gives an equal tree.
class RandomExpression
{
public:
    explicit RandomExpression(unsigned seed) : random(seed) {}

    // depth bounds the nesting, and at zero only an atom is produced. Operands get depth-1 so the
    // recursion ends.
    std::string next(int depth)
    {
        if (depth <= 0)
            return atom(0);
        // Cases 0 to 2 make binary operators three times as likely as each other case; 7 falls to
        // an atom one level shallower.
        switch (random() % 8) {
        case 0:
        case 1:
        case 2:
            return "(" + next(depth - 1) + " " + pick(binary) + " " + next(depth - 1) + ")";
        case 3:
            return "(" + next(depth - 1) + " ? " + next(depth - 1) + " : " + next(depth - 1) + ")";
        case 4:
            // Assignments only target x, y or z so their left side is always assignable.
            return "(" + pick(names) + " " + pick(assignments) + " " + next(depth - 1) + ")";
        case 5:
            return pick({"!(", "not (", "-("}) + next(depth - 1) + ")";
        case 6:
            return "(" + next(depth - 1) + " imply " + next(depth - 1) + ")";
        default:
            return atom(depth - 1);
        }
    }

private:
    std::string atom(int depth)
    {
        switch (random() % 10) {
        case 0:
            return "a[" + next(depth) + "]";
        case 1:
            return "r." + pick({"f", "g"});
        case 2:
            return "fun(" + next(depth) + ", " + next(depth) + ")";
        case 3:
            return pick(names) + pick({"++", "--", "'"});
        case 4:
            return pick({"++", "--", "-", "!"}) + pick(names);
        case 5:
            return "fun()";
        case 6:
        case 7:
            // Values stay below 2^31, so every literal fits a 32-bit signed integer.
            return std::to_string(random() % 2147483648u);
        default:
            return pick(names);
        }
    }

    // choices must be non-empty; the modulo picks an index within its size.
    std::string pick(const std::vector<std::string>& choices) { return choices[random() % choices.size()]; }

    const std::vector<std::string> names = {"x", "y", "z"};
    const std::vector<std::string> binary = {"+",  "-",  "*",  "/", "%",  "&",  "|",  "^",  "<<", ">>",  "&&",
                                             "||", "<?", ">?", "<", "<=", "==", "!=", ">=", ">",  "and", "or"};
    const std::vector<std::string> assignments = {
        "=", "+=", "-=", "*=", "/=", "%=", "&=", "|=", "^=", "<<=", ">>=", ":="};
    std::mt19937 random;
};

TEST_F(ExpressionBuilderTest, PrintedTreesParseBackEqual)
{
    // The fixed seed makes the 1000 texts the same on every run.
    RandomExpression generator(2024);
    for (int i = 0; i < 1000; ++i) {
        // Depth cycles through 1 to 5 as i advances.
        std::string text = generator.next(1 + i % 5);
        // ":=" belongs to the old syntax; read those texts there.
        bool newSyntax = text.find(":=") == std::string::npos;
        ASSERT_EQ(readModelText(text.c_str(), &builder, &errors, newSyntax, ParseExpression), 0) << text;
        ExpressionHandle first = builder.expressionStack().get(0);
        // The tree is printed in the old syntax exactly when the text was read in it, so the
        // reprint goes back through the same grammar.
        std::string printed = first.toString(!newSyntax);
        ASSERT_EQ(readModelText(printed.c_str(), &builder, &errors, newSyntax, ParseExpression), 0) << printed;
        ExpressionHandle second = builder.expressionStack().get(0);
        // equal compares structure, while the following check makes sure the two handles are
        // distinct trees.
        ASSERT_TRUE(first.equal(second)) << text << "\nprinted " << printed << "\nreprinted "
                                         << second.toString(!newSyntax);
        ASSERT_NE(first, second);
        // Both trees are popped so the shared stack does not grow over the iterations.
        builder.expressionStack().pop(2);
        ASSERT_EQ(errorText(errors), "") << text;
    }
}

// Random token strings through the expression builder: whatever the parser
// hands it after syntax errors, the parse ends normally.
TEST_F(ExpressionBuilderTest, RandomTokensNeverBreakTheBuilder)
{
    // The lexemes mix valid names, an unknown name, a type name and stray punctuation, so most
    // strings are syntax errors.
    const std::vector<std::string> lexemes = {"x",  "a", "r",  "fun",   "T",   "nothing", "1",   "(", ")", "[",
                                              "]",  ",", "?",  ":",     ".",   "f",       "'",   "+", "-", "!",
                                              "++", "=", "&&", "imply", "not", "<?",      "int", "{", ";", "@"};
    std::mt19937 random(99);
    for (int i = 0; i < 3000; ++i) {
        std::string text;
        // Lengths run from 0 to 24 tokens, so an empty text is tried as well.
        int length = static_cast<int>(random() % 25);
        for (int k = 0; k < length; ++k)
            text += lexemes[random() % lexemes.size()] + " ";
        ErrorCollector local;
        // i modulo 4 covers all pairs: 0 is expression/new, 1 invariant/new, 2 expression/old, 3
        // invariant/old.
        int mode = i % 2 == 0 ? ParseExpression : ParseInvariant;
        int result = readModelText(text.c_str(), &builder, &local, i % 4 < 2, mode);
        // Any result other than 0 or -1 fails, and -1 must come with a recorded error.
        ASSERT_TRUE(result == 0 || result == -1) << text;
        if (result == -1) {
            ASSERT_TRUE(local.hasErrors()) << text;
        }
    }
}

}  // namespace
