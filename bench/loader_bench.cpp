// Loading generated XML models: one template with many locations and edges,
// and one long update, through reading, building and type checking.
#include <benchmark/benchmark.h>

#include <string>

#include "modellang/loader.h"

namespace {

// One template whose locations form a ring. Location k has the invariant x <= k + 1 and one edge
// to k + 1, with the last edge wrapping back (with 100 locations, l99 goes to l0). Comparison
// signs are escaped for XML.
std::string wideModel(int locations)
{
    std::string xml = "<nta><declaration>clock x; int[0,100] i; chan c;</declaration><template><name>P</name>";
    for (int k = 0; k < locations; ++k)
        xml += "<location id=\"l" + std::to_string(k) +
               "\"><label kind=\"invariant\">x &lt;= " + std::to_string(k + 1) + "</label></location>";
    xml += "<init ref=\"l0\"/>";
    for (int k = 0; k < locations; ++k)
        xml += "<transition><source ref=\"l" + std::to_string(k) + "\"/><target ref=\"l" +
               std::to_string((k + 1) % locations) +
               "\"/><label kind=\"guard\">x &gt;= 1 &amp;&amp; i &lt; 100</label>"
               "<label kind=\"synchronisation\">c!</label><label kind=\"assignment\">i = i + 1, x = 0</label>"
               "</transition>";
    return xml + "</template><system>system P;</system></nta>";
}

// Builds "i = 0" followed by terms copies of " + 1"; terms = 3 gives "i = 0 + 1 + 1 + 1".
std::string longUpdate(int terms)
{
    std::string sum = "i = 0";
    for (int k = 0; k < terms; ++k)
        sum += " + 1";
    return "<nta><declaration>int i;</declaration><template><name>P</name><location id=\"a\"/>"
           "<init ref=\"a\"/><transition><source ref=\"a\"/><target ref=\"a\"/><label kind=\"assignment\">" +
           sum + "</label></transition></template><system>system P;</system></nta>";
}

void load(benchmark::State& state, const std::string& xml)
{
    bool ok = false;
    for (auto _ : state) {
        // A fresh model and error collector are made each run, so nothing loaded earlier carries
        // over.
        KLOB::TimedAutomataSystem model;
        KLOB::ErrorCollector errors;
        ok = KLOB::loadXmlBuffer(xml.c_str(), &errors, &model, true);
        benchmark::DoNotOptimize(ok);
    }
    // Only the last run's result is checked, after the timed loop.
    if (!ok)
        state.SkipWithError("the generated model did not load");
    // Items are the argument, which counts locations for the wide template and terms for the long
    // update.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_LoadWideTemplate(benchmark::State& state)
{
    load(state, wideModel(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_LoadWideTemplate)->Arg(100)->Arg(1000)->Arg(5000);

void BM_LoadLongUpdate(benchmark::State& state)
{
    load(state, longUpdate(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_LoadLongUpdate)->Arg(1000)->Arg(20000);

}  // namespace
