/*
 * Checks how a Diagnostic prints and how ErrorCollector stamps entries. Each added error or
 * warning takes the collector's current position, plus the path asked from its current XPath
 * provider at that moment. Messages are formatted printf-style and cut to 255 characters. Setting
 * a provider forgets the position, while clear empties both lists and keeps provider and position.
 * TypeException is checked for the same formatting and length limit.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "modellang/diagnostics.h"

using namespace KLOB;

namespace {
// A path provider whose text the test can change between reports, to show the collector reads it
// at each add rather than caching it.
class FixedPath : public XPath
{
public:
    explicit FixedPath(std::string p) : path(std::move(p)) {}
    std::string getPath() const override { return path; }
    std::string path;
};

std::string printed(const Diagnostic& d)
{
    std::ostringstream out;
    out << d;
    return out.str();
}
}

TEST(Diagnostics, PrintedFormOfEachSpanShape)
{
    struct Case
    {
        SourcePosition position;
        const char* path;
        const char* expected;
    };
    // lastColumn is one past the last character. {3,5,3,8} prints pos 5-7, a one-column span
    // {3,5,3,6} prints just pos 5, and so does an empty span {4,7,4,7}. A two-line span prints its
    // end as 10 - 1 = 9. A default span prints the -1 markers.
    const Case cases[] = {
        {{3, 5, 3, 6}, "/nta/declaration", "oops at /nta/declaration line 3 pos 5"},
        {{3, 5, 3, 8}, "/nta/declaration", "oops at /nta/declaration line 3 pos 5-7"},
        {{2, 4, 3, 10},
         "/nta/template[1]/declaration",
         "oops at /nta/template[1]/declaration line 2 pos 4 to line 3 pos 9"},
        {{}, "/nta/declaration", "oops at /nta/declaration line -1 pos -1"},
        // No path provider: two blanks between " at" and "line".
        {{1, 1, 1, 2}, "", "oops at  line 1 pos 1"},
        // An empty span still prints its start.
        {{4, 7, 4, 7}, "", "oops at  line 4 pos 7"},
    };
    for (const Case& c : cases) {
        Diagnostic d{c.position, c.path, "oops"};
        EXPECT_EQ(printed(d), c.expected);
    }
}

TEST(Diagnostics, CollectorStartsWithoutPositionAndPath)
{
    ErrorCollector errors;
    EXPECT_FALSE(errors.hasErrors());
    EXPECT_FALSE(errors.hasWarnings());
    // Arguments are substituted printf-style: "first %d" with 1 becomes "first 1".
    errors.addError("first %d", 1);
    ASSERT_EQ(errors.getErrors().size(), 1u);
    const Diagnostic& d = errors.getErrors()[0];
    EXPECT_EQ(d.position.firstLine, -1);
    EXPECT_EQ(d.position.firstColumn, -1);
    EXPECT_EQ(d.position.lastLine, -1);
    EXPECT_EQ(d.position.lastColumn, -1);
    EXPECT_EQ(d.path, "");
    EXPECT_EQ(d.message, "first 1");
    EXPECT_TRUE(errors.hasErrors());
    EXPECT_FALSE(errors.hasWarnings());
}

TEST(Diagnostics, PositionIsKeptUntilChangedAndForgottenWithNewPath)
{
    ErrorCollector errors;
    FixedPath path("/nta/declaration");
    errors.setCurrentPosition(2, 3, 2, 9);
    errors.addError("a");
    errors.addWarning("b");
    EXPECT_EQ(errors.getErrors()[0].position.firstColumn, 3);
    EXPECT_EQ(errors.getWarnings()[0].position.lastColumn, 9);

    // Setting a provider resets the position to -1, so a position meant to apply must be set after
    // the path.
    errors.setCurrentPath(&path);
    errors.addError("c");
    EXPECT_EQ(errors.getErrors()[1].position.firstLine, -1);
    EXPECT_EQ(errors.getErrors()[1].path, "/nta/declaration");

    // The SourcePosition overload sets the same four fields as the four-integer one.
    errors.setCurrentPosition(SourcePosition{5, 1, 6, 2});
    errors.addError("d");
    EXPECT_EQ(errors.getErrors()[2].position.lastLine, 6);
}

TEST(Diagnostics, PathIsAskedAtEachAdd)
{
    ErrorCollector errors;
    FixedPath path("/nta/template[1]/parameter");
    errors.setCurrentPath(&path);
    errors.addError("one");
    // Changing the provider's text between adds shows each entry records the path as it was at its
    // own add.
    path.path = "/nta/instantiation";
    errors.addWarning("two");
    EXPECT_EQ(errors.getErrors()[0].path, "/nta/template[1]/parameter");
    EXPECT_EQ(errors.getWarnings()[0].path, "/nta/instantiation");
    EXPECT_EQ(errors.getCurrentPath(), &path);
}

TEST(Diagnostics, ClearEmptiesListsAndKeepsProviderAndPosition)
{
    ErrorCollector errors;
    FixedPath path("/nta/declaration");
    errors.setCurrentPath(&path);
    errors.setCurrentPosition(1, 2, 1, 4);
    errors.addError("e");
    errors.addWarning("w");
    // clear empties both lists but keeps the provider and the {1,2,1,4} position for later
    // reports.
    errors.clear();
    EXPECT_FALSE(errors.hasErrors());
    EXPECT_FALSE(errors.hasWarnings());
    errors.addError("again");
    EXPECT_EQ(errors.getErrors()[0].path, "/nta/declaration");
    EXPECT_EQ(errors.getErrors()[0].position.firstColumn, 2);
}

TEST(Diagnostics, LongMessagesAreCutAndArgumentsAreNotFormats)
{
    ErrorCollector errors;
    std::string longText(300, 'x');
    // A 300-character argument is cut to its first 255 characters.
    errors.addError("%s", longText.c_str());
    EXPECT_EQ(errors.getErrors()[0].message, std::string(255, 'x'));

    // Substituted arguments are not scanned again, so "%d%s%n" from an argument stays as plain
    // text.
    errors.addWarning("name %s", "%d%s%n");
    EXPECT_EQ(errors.getWarnings()[0].message, "name %d%s%n");

    TypeException cut("%s", longText.c_str());
    EXPECT_EQ(std::string(cut.what()), std::string(255, 'x'));

    TypeException e("Duplicate definition of %s", "%d");
    EXPECT_STREQ(e.what(), "Duplicate definition of %d");
    std::ostringstream out;
    // Streaming an exception prefixes its message with "TypeException: ".
    out << e;
    EXPECT_EQ(out.str(), "TypeException: Duplicate definition of %d");
}
