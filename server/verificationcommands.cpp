/*
 * Serves the model-check request. The property block is parsed, and a Job carries its one property
 * to the current checker. The reply is "ok", the result letter, and then either a trace or a lone
 * ".". writeTrace joins the checker's two trace parts and replays them through a trace simulation
 * that starts at the server's current state, so the written steps may stop before the stated
 * lengths.
 */
#include "server/verificationcommands.h"

#include <ostream>
#include <sstream>
#include <string>

#include "engine/checkers/modelchecker.h"
#include "engine/checkers/tracesimulation.h"
#include "engine/stages/tracestore.h"
#include "model/errors.h"
#include "model/propertybuilder.h"
#include "server/globals.h"
#include "server/lineio.h"
#include "server/tracetext.h"
#include "server/verificationjob.h"

namespace {

void writeTrace(const ObjectHandle<Trace>& first, const ObjectHandle<Trace>& second)
{
    ObjectHandle<Trace> joined = concatenateTraces(first, second);
    ObjectHandle<TraceSimulation> simulation = currentChecker->createTraceSimulation(joined, currentState);
    // A missing part counts 0. The header is taken from the parts themselves, so it stays fixed
    // even when the replay stops early.
    const int32_t firstLength = first ? first->length() : 0;
    const int32_t secondLength = second ? second->length() : 0;
    writeTraceText(firstLength, secondLength,
                   [&simulation](const GlobalState*& state, const Transition* const*& edges) {
                       // Checked before each step, so step() is never called at the end of the
                       // replay or from a missing state.
                       if (simulation->atEnd() || simulation->getState() == nullptr)
                           return false;
                       edges = simulation->step();
                       state = simulation->getState();
                       // A replay from another start may get stuck.
                       return state != nullptr;
                   });
}

}  // namespace

void handleModelCheck()
{
    expectRequest(RequestPart::TextBlock);
    ensureChecker();
    std::string text;
    if (!readTextBlock(text))
        throw ProtocolError("%s", "Protocol violation when receiving property");
    ObjectHandle<PropertyBuilder> builder = currentChecker->createPropertyBuilder();
    // The whole block: a NUL byte in it is an error of the property.
    builder->readText(text);
    if (builder->hasErrors())
        throw InputError(builder->getErrors().getErrors().front().message.c_str());
    // Zero properties and several properties are both refused.
    if (builder->getProperties().size() != 1)
        throw ProtocolError("%s", "Can only handle one property at a time");
    const PropertyEntry& property = builder->getProperties().front();
    ObjectHandle<Job> job(new Job(currentChecker->getSystem(), property.type, property.expression));
    try {
        currentChecker->check(job.get());
    } catch (const CannotEvaluateExpression& e) {
        // Model code of the property failed on a reached state: no verdict.
        throw ProtocolError("Cannot evaluate property: %s", e.what());
    }

    std::ostream& out = serverOutput();
    out << "ok\n";
    const char* letter = resultLetter(job->getResult());
    out << letter << '\n';
    // Only the first part decides whether a trace follows; a null second part then counts 0 in the
    // header.
    if (job->getFirstTrace())
        writeTrace(job->getFirstTrace(), job->getSecondTrace());
    else
        out << ".\n";
}
