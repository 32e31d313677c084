/*
 * Checks PropertyBuilder against a small compiled model with one clock, one bounded int and a
 * two-location process. SetUp compiles that model and then builds the PropertyBuilder on the
 * fixture's builder. Each test passes query text to readText and inspects what the builder kept:
 * entry type, index, line, printed expression and formula kind, plus error messages and the quit
 * flag. TearDown releases the builder before the base tear-down, so it never outlives the compiled
 * model it was built on.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/propertybuilder.h"
#include "model/tctl.h"
#include "compiled_model.h"

namespace {

class PropertyBuilderTest : public CompiledModelTest
{
protected:
    void SetUp() override
    {
        CompiledModelTest::SetUp();
        // The model gives the queries a clock (x), a bounded integer (n) and locations (T.a, T.b),
        // so each formula kind below has something to test.
        ASSERT_TRUE(compile("clock x; int[0,9] n;\n"
                            "process T() { state a, b; init a; trans a -> b { guard x > 1; }; } system T;"));
        properties = ObjectHandle<PropertyBuilder>(new PropertyBuilder(builder));
    }
    void TearDown() override
    {
        // Released before the base tear-down because it was constructed from the fixture's
        // builder.
        properties.reset();
        CompiledModelTest::TearDown();
    }

    ObjectHandle<PropertyBuilder> properties;
};

TEST_F(PropertyBuilderTest, EachKindGivesItsEntry)
{
    struct Case
    {
        const char* text;
        PropertyType type;
        const char* printed;
        TCTLKind formula;
    };
    // Each case holds the query, the expected property type, the expression printed without its
    // quantifier and the kind of the top formula. A clock comparison such as x > 3 gives
    // TCTL_CLOCK, n > 3 or T.a gives an adaptor, and && or || at the top gives TCTL_AND or
    // TCTL_OR.
    const std::vector<Case> cases = {
        {"E<> x > 3", PROPERTY_EF, "x > 3", TCTL_CLOCK},
        {"E<> n > 3", PROPERTY_EF, "n > 3", TCTL_ADAPTOR},
        {"A[] n < 9", PROPERTY_AG, "n < 9", TCTL_ADAPTOR},
        {"A[] x <= 2 && n == 0", PROPERTY_AG, "x <= 2 && n == 0", TCTL_AND},
        {"E[] T.a", PROPERTY_EG, "T.a", TCTL_ADAPTOR},
        {"A<> T.b || x > 4", PROPERTY_AF, "T.b || x > 4", TCTL_OR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        properties->readText(c.text);
        ASSERT_FALSE(properties->hasErrors()) << messages(properties->getErrors());
        ASSERT_EQ(properties->getProperties().size(), 1u);
        const PropertyEntry& entry = properties->getProperties().front();
        EXPECT_EQ(entry.type, c.type);
        EXPECT_EQ(entry.index, 0);
        EXPECT_EQ(entry.line, 1);
        EXPECT_EQ(entry.expression.toString(), c.printed);
        EXPECT_EQ(entry.formula->getKind(), c.formula);
    }
}

TEST_F(PropertyBuilderTest, LeadsToIsAPairOfFormulas)
{
    properties->readText("T.a --> x > 2");
    ASSERT_FALSE(properties->hasErrors()) << messages(properties->getErrors());
    ASSERT_EQ(properties->getProperties().size(), 1u);
    const PropertyEntry& entry = properties->getProperties().front();
    EXPECT_EQ(entry.type, PROPERTY_LEADSTO);
    EXPECT_EQ(entry.expression.getKind(), KLOB::KindLeadsTo);
    // The leads-to node keeps its two sides as children and carries no type of its own.
    EXPECT_EQ(entry.expression.getType(), KLOB::TypeHandle::untypedBase());
    EXPECT_EQ(entry.expression[0].toString(), "T.a");
    EXPECT_EQ(entry.expression[1].toString(), "x > 2");
    ASSERT_EQ(entry.formula->getKind(), TCTL_OR);
    // The cast is valid only because the ASSERT above stopped the test unless the kind is TCTL_OR.
    auto* pair = static_cast<OrExpr*>(entry.formula.get());
    EXPECT_EQ(pair->left->getKind(), TCTL_ADAPTOR);
    EXPECT_EQ(pair->right->getKind(), TCTL_CLOCK);
}

TEST_F(PropertyBuilderTest, LinesAndIndexesFollowTheText)
{
    properties->readText("E<> n == 1\n\nA[] x >= 0\n");
    ASSERT_FALSE(properties->hasErrors()) << messages(properties->getErrors());
    std::vector<std::pair<int32_t, int32_t>> placed;
    for (const PropertyEntry& entry : *properties)
        placed.push_back({entry.index, entry.line});
    EXPECT_EQ(placed, (std::vector<std::pair<int32_t, int32_t>>{{0, 1}, {1, 3}}));
    // A new text starts from an empty list.
    properties->readText("E<> n == 2");
    EXPECT_EQ(properties->getProperties().size(), 1u);
}

TEST_F(PropertyBuilderTest, ErrorsLeaveOutTheRestOfTheText)
{
    const std::vector<std::pair<const char*, size_t>> cases = {
        {"E<> n == 1\nE<> (n = 2) == 2\nE<> n == 3", 1},
        {"E<> (n = 2) == 2\nE<> n == 3", 0},
        {"E<> n ==", 0},
        {"A[] undefined > 0", 0},
        {"E<> n == 1\nE<> n +", 1},
    };
    for (const auto& [text, kept] : cases) {
        properties->readText(text);
        EXPECT_TRUE(properties->hasErrors()) << text;
        EXPECT_EQ(properties->getProperties().size(), kept) << text;
    }
    // A correct text read after failures no longer reports errors.
    properties->readText("E<> n == 1");
    EXPECT_FALSE(properties->hasErrors());
}

TEST_F(PropertyBuilderTest, TypeErrorsAreTheCheckersMessages)
{
    // Substrings of the checker's messages; the faulty query itself is not kept.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"E<> (n = 2) == 2", "Property must be side effect free"},
        {"A[] x", "Property must be a constraint"},
        {"x --> n == 1", "Property must be a constraint"},
    };
    for (const auto& [text, message] : cases) {
        properties->readText(text);
        EXPECT_NE(messages(properties->getErrors()).find(message), std::string::npos)
            << text << ": " << messages(properties->getErrors());
        EXPECT_TRUE(properties->getProperties().empty()) << text;
    }
}

TEST_F(PropertyBuilderTest, QuitIsRecorded)
{
    EXPECT_FALSE(properties->isQuitRequested());
    // "quit" is read as a request, not as a property.
    properties->readText("quit");
    EXPECT_TRUE(properties->isQuitRequested());
    EXPECT_TRUE(properties->isPropertyBuilder());
}

}  // namespace
