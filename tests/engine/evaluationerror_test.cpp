#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "checker_fixture.h"
#include "model/errors.h"

namespace {

// One location; the property divides by zero on every state.
const std::string divisionModel = xmlModel("int z = 7; int zero = 0;", {R"(<template><name>P</name>
  <location id="a"><name>A</name></location>
  <init ref="a"/>
</template>)"},
                                           "system P;");

// A counts i up to 3 while x ticks; a[i] is out of range only once i is 3,
// and only on the path through A's loop (B is reached with i = 0 too).
const std::string onePathModel = xmlModel("clock x; int a[3]; int i = 0;", {R"(<template><name>P</name>
  <location id="a"><name>A</name><label kind="invariant">x &lt;= 2</label></location>
  <location id="b"><name>B</name></location>
  <init ref="a"/>
  <transition><source ref="a"/><target ref="a"/>
    <label kind="guard">x &gt;= 1 &amp;&amp; i &lt; 3</label><label kind="assignment">i = i + 1, x = 0</label></transition>
  <transition><source ref="a"/><target ref="b"/></transition>
</template>)"},
                                          "system P;");

// One edge of A sets i to 3, the other leads to C: the error on the first
// successor leaves A's second successor unmade.
const std::string unfinishedModel = xmlModel("int a[3]; int i = 0;", {R"(<template><name>P</name>
  <location id="a"><name>A</name></location>
  <location id="b"><name>B</name></location>
  <location id="c"><name>C</name></location>
  <init ref="a"/>
  <transition><source ref="a"/><target ref="b"/><label kind="assignment">i = 3</label></transition>
  <transition><source ref="a"/><target ref="c"/></transition>
</template>)"},
                                             "system P;");

// An update and a function of the property that never end.
const std::string loopingModel = xmlModel(R"(int n; int k;
void h() { while (true) { n = 1 - n; } }
int spin() { int m = 0; while (true) { m = 1 - m; } return m; })",
                                          {R"(<template><name>P</name>
  <location id="a"><name>A</name></location>
  <location id="b"><name>B</name></location>
  <location id="c"><name>C</name></location>
  <init ref="a"/>
  <transition><source ref="a"/><target ref="b"/><label kind="assignment">h()</label></transition>
  <transition><source ref="a"/><target ref="c"/><label kind="assignment">k = 1</label></transition>
</template>)"},
                                          "system P;");

class EvaluationErrorTest : public CheckerTest
{
protected:
    // The message of the evaluation error the check raises, or "no error".
    std::string checkError(const std::string& text)
    {
        auto job = std::make_unique<TestJob>(checker.get(), property(text));
        try {
            checker->check(job.get());
        } catch (const CannotEvaluateExpression& e) {
            EXPECT_EQ(checker->getKeptSearch(), nullptr) << "the search of the error is dropped";
            return e.what();
        }
        return "no error";
    }
};

}  // namespace

TEST_F(EvaluationErrorTest, PropertyThatCannotBeEvaluatedGivesNoVerdict)
{
    struct Case
    {
        const std::string* model;
        const char* property;
        const char* message;
    };
    const char* const division = "Division by zero at line 1";
    const char* const index = "Array index out of range at line 1";
    const std::vector<Case> cases = {
        {&divisionModel, "A[] (z / zero == 0)", division},
        {&divisionModel, "A[] (z / zero != 0)", division},
        {&divisionModel, "E<> (z / zero == 0)", division},
        {&divisionModel, "E<> (z / zero != 0)", division},
        {&divisionModel, "E[] (z / zero == 0)", division},
        {&divisionModel, "A<> (z / zero == 0)", division},
        {&divisionModel, "(z / zero == 0) --> P.A", division},
        {&divisionModel, "P.A --> (z / zero == 0)", division},
        // In a disjunction the error is not a false disjunct.
        {&divisionModel, "E<> (z / zero == 0 or P.A)", division},
        {&divisionModel, "A[] (z / zero == 0 or P.A)", division},
        {&onePathModel, "A[] a[i] == 0", index},
        {&onePathModel, "E<> a[i] == 1", index},
        {&onePathModel, "E<> (a[i] == 1 and x > 0)", index},
        {&onePathModel, "A[] (a[i] == 0 or x > 5)", index},
        // A witness found before the failing state is a verdict.
        {&onePathModel, "E<> P.B", "no error"},
    };
    for (int order : {SearchOrder::BreadthFirst, SearchOrder::DepthFirst, SearchOrder::RandomDepthFirst}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.property) + " order " + std::to_string(order));
            load(*c.model);
            CheckerOptions options;
            options.order = order;
            options.trace = TraceOption::Some;
            makeChecker(options);
            EXPECT_EQ(checkError(c.property), c.message);
            // The checker answers the next request.
            EXPECT_EQ(verify("E<> P.A")->result, JOB_SATISFIED);
        }
    }
}

TEST_F(EvaluationErrorTest, SearchLeftByAnErrorIsNotContinued)
{
    for (int reuse : {0, 1}) {
        SCOPED_TRACE(reuse);
        load(unfinishedModel);
        CheckerOptions options;
        options.reuse = static_cast<uint8_t>(reuse);
        makeChecker(options);
        EXPECT_EQ(checkError("E<> a[i] == 1"), "Array index out of range at line 1");
        EXPECT_EQ(verify("E<> P.C")->result, JOB_SATISFIED);
        EXPECT_EQ(verify("E<> P.B")->result, JOB_SATISFIED);
    }
}

TEST_F(EvaluationErrorTest, CodeThatDoesNotTerminate)
{
    load(loopingModel);
    makeChecker(CheckerOptions());
    // The update's successor is discarded; the other edge is taken.
    EXPECT_EQ(verify("E<> P.B")->result, JOB_NOT_SATISFIED);
    EXPECT_EQ(verify("E<> P.C and k == 1")->result, JOB_SATISFIED);
    EXPECT_EQ(checkError("A[] spin() == 0"), "Evaluation does not terminate within 100000000 instructions at line 3");
}

// A continued search whose property fails on a passed state: the
// enumeration of the passed states goes with the error.
TEST_F(EvaluationErrorTest, ErrorWhileContinuingASearchLosesNothing)
{
    load(loopingModel);
    CheckerOptions options;
    options.reuse = 1;
    makeChecker(options);
    EXPECT_EQ(verify("A[] not P.B")->result, JOB_SATISFIED);
    EXPECT_EQ(checkError("E<> spin() == 1"), "Evaluation does not terminate within 100000000 instructions at line 3");
    EXPECT_EQ(verify("E<> P.C")->result, JOB_SATISFIED);
}
