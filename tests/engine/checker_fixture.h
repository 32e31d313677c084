#ifndef TESTS_ENGINE_CHECKER_FIXTURE_H
#define TESTS_ENGINE_CHECKER_FIXTURE_H

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "test_job.h"
#include "engine/checkers/modelchecker.h"
#include "engine/checkers/tracesimulation.h"
#include "model/location.h"
#include "model/propertybuilder.h"
#include "model/state.h"
#include "model/system.h"
#include "modellang/diagnostics.h"
#include "modellang/loader.h"
#include "modellang/system.h"

// One model loaded from XML text and a checker over it.
class CheckerTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        checker.reset();
        model.reset();
    }

    void load(const std::string& xml)
    {
        checker.reset();
        model = std::make_unique<KLOB::TimedAutomataSystem>();
        KLOB::ErrorCollector errors;
        bool ok = KLOB::loadXmlBuffer(xml.c_str(), &errors, model.get(), true);
        std::string all;
        for (const KLOB::Diagnostic& d : errors.getErrors())
            all += d.message + " | ";
        ASSERT_TRUE(ok && !errors.hasErrors()) << all;
    }

    void makeChecker(const CheckerOptions& options)
    {
        checker.reset();
        checker = std::make_unique<ModelChecker>(model.get(), options);
    }

    // The one property of the text.
    PropertyEntry property(const std::string& text)
    {
        ObjectHandle<PropertyBuilder> builder = checker->createPropertyBuilder();
        builder->readText(text.c_str());
        EXPECT_FALSE(builder->hasErrors()) << text;
        EXPECT_EQ(builder->getProperties().size(), 1u) << text;
        return builder->getProperties().front();
    }

    // Checks the property and answers the job with its result and trace.
    std::unique_ptr<TestJob> verify(const std::string& text)
    {
        auto job = std::make_unique<TestJob>(checker.get(), property(text));
        checker->check(job.get());
        return job;
    }

    // The location names of every state of the trace replayed from the
    // initial state, for process p.
    std::vector<std::string> replay(const ObjectHandle<Trace>& trace, int p = 0)
    {
        std::vector<std::string> names;
        GlobalState* start = checker->getInitialState();
        ObjectHandle<TraceSimulation> simulation = checker->createTraceSimulation(trace, start);
        start->release();
        if (simulation->getState() != nullptr)
            names.push_back(locationName(simulation->getState(), p));
        while (!simulation->atEnd()) {
            simulation->step();
            if (simulation->getState() == nullptr) {
                names.push_back("<none>");
                break;
            }
            names.push_back(locationName(simulation->getState(), p));
        }
        return names;
    }

    static std::string locationName(const GlobalState* s, int p) { return s->getLocation(p)->name; }

    std::unique_ptr<KLOB::TimedAutomataSystem> model;
    std::unique_ptr<ModelChecker> checker;
};

// A small XML model: global declarations, templates as given, and the
// system line.
inline std::string xmlModel(const std::string& declarations, const std::vector<std::string>& templates,
                            const std::string& system)
{
    std::string xml = "<?xml version=\"1.0\"?>\n<nta>\n<declaration>" + declarations + "</declaration>\n";
    for (const std::string& t : templates)
        xml += t + "\n";
    xml += "<system>" + system + "</system>\n</nta>\n";
    return xml;
}

// P: A (x <= 5) --x >= 2, n = 1--> B --x >= 3, n = 2--> D (no way out); C is
// never entered.
inline const std::string chainTemplate = R"(<template><name>P</name>
  <location id="a"><name>A</name><label kind="invariant">x &lt;= 5</label></location>
  <location id="b"><name>B</name></location>
  <location id="c"><name>C</name></location>
  <location id="d"><name>D</name></location>
  <init ref="a"/>
  <transition><source ref="a"/><target ref="b"/>
    <label kind="guard">x &gt;= 2</label><label kind="assignment">n = 1</label></transition>
  <transition><source ref="b"/><target ref="d"/>
    <label kind="guard">x &gt;= 3</label><label kind="assignment">n = 2</label></transition>
  <transition><source ref="c"/><target ref="a"/></transition>
</template>)";

inline std::string chainModel()
{
    return xmlModel("clock x; int[0,3] n = 0;", {chainTemplate}, "system P;");
}

// The results a search under the representation may give for a property
// whose exact answer is exact, where found says whether a witness or
// counterexample exists.  Bit-state hashing may miss one (maybe) and never
// confirms its absence (always maybe); the convex hull always finds one
// (maybe, an over-approximation) and may find one where none exists (maybe).
inline std::vector<JobResult> allowedResults(int32_t representation, JobResult exact, bool found)
{
    if (representation == Representation::BitState)
        return found ? std::vector<JobResult>{exact, JOB_MAYBE} : std::vector<JobResult>{JOB_MAYBE};
    if (representation == Representation::ConvexHull)
        return found ? std::vector<JobResult>{JOB_MAYBE} : std::vector<JobResult>{exact, JOB_MAYBE};
    return {exact};
}

#endif
