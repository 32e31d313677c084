#include <gtest/gtest.h>

#include <string>

#include "checker_fixture.h"
#include "modellang/loader.h"

namespace {

// From A (invariant x <= 0) to B over the given guard.
std::string guardedModel(const std::string& declarations, const std::string& guard)
{
    return xmlModel("clock x; " + declarations,
                    {R"(<template><name>P</name>
  <location id="a"><name>A</name><label kind="invariant">x &lt;= 0</label></location>
  <location id="b"><name>B</name></location>
  <init ref="a"/>
  <transition><source ref="a"/><target ref="b"/><label kind="guard">)" +
                     guard + R"(</label></transition>
</template>)"},
                    "system P;");
}

std::string loadErrors(const std::string& xml)
{
    KLOB::TimedAutomataSystem model;
    KLOB::ErrorCollector errors;
    KLOB::loadXmlBuffer(xml.c_str(), &errors, &model, true);
    std::string all;
    for (const KLOB::Diagnostic& d : errors.getErrors())
        all += d.message + ";";
    return all;
}

}  // namespace

// A guard through a function means what the same guard written inline
// means, or the model is refused: a clock constraint never passes as the
// integer a bool function declares.
TEST_F(CheckerTest, GuardThroughAFunctionAgreesWithTheInlineGuard)
{
    EXPECT_EQ(loadErrors(guardedModel("bool f() { return x > 1; }", "f()")), "Incompatible return value;");

    load(guardedModel("", "x &gt; 1"));
    makeChecker(CheckerOptions());
    EXPECT_EQ(verify("E<> P.B")->result, JOB_NOT_SATISFIED);

    const struct
    {
        const char* declarations;
        JobResult result;
    } integerGuards[] = {
        {"int i = 2; bool f() { return i > 1; }", JOB_SATISFIED},
        {"int i = 1; bool f() { return i > 1; }", JOB_NOT_SATISFIED},
    };
    for (const auto& c : integerGuards) {
        SCOPED_TRACE(c.declarations);
        load(guardedModel(c.declarations, "f()"));
        makeChecker(CheckerOptions());
        EXPECT_EQ(verify("E<> P.B")->result, c.result);
        load(guardedModel(c.declarations, "i &gt; 1"));
        makeChecker(CheckerOptions());
        EXPECT_EQ(verify("E<> P.B")->result, c.result);
    }
}
