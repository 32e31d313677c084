/*
 * Implements edges and the objects that fire them. The setters store each compiled expression with
 * its source text and check it for a fixed case (a constant synchronisation, a constant true data
 * guard, an adaptor around a constant true clock guard, an update that only sets clocks to 0);
 * they remember which expression they checked, so the fast paths in the header stay in use only
 * while that field is unchanged. Guard evaluation turns CannotEvaluateExpression into false.
 * EdgeCombination copies the null-terminated edge array into its own allocation and derives a
 * priority from the processes and the first edge's channel. ResetIndicator copies a state's
 * integers and metas so that an update can run against a float clock valuation.
 */
#include "model/transition.h"

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <typeinfo>

#include "model/errors.h"
#include "model/expression.h"
#include "model/location.h"
#include "model/process.h"
#include "model/program.h"
#include "model/system.h"
#include "model/tables.h"
#include "model/tctl.h"
#include "model/verbose.h"

// ---- Transition

Transition::Transition() : source(nullptr), target(nullptr), processIndex(-1), process(nullptr), number(0) {}

Transition::~Transition() = default;

void Transition::setSync(const ObjectHandle<Expression>& newSync, const std::set<int>& newChannels,
                         const std::string& text)
{
    sync = newSync;
    channels = newChannels;
    syncText = text;
    // Asked for every edge of every state: a fixed value is kept here.
    const auto* c = dynamic_cast<const Constant*>(sync.get());
    fixedSyncOf = c;
    fixedSync = c != nullptr ? c->value : 0;
}

void Transition::setGuard(const ObjectHandle<Expression>& newDataGuard,
                          const ObjectHandle<TCTLExpression>& newClockGuard, const std::string& text)
{
    dataGuard = newDataGuard;
    clockGuard = newClockGuard;
    guardText = text;
    const auto* fixed = dynamic_cast<const Constant*>(dataGuard.get());
    // Only a Constant with a nonzero value counts as fixed true; a constant false guard leaves
    // trueDataGuardOf null, so isEnabled evaluates it every time.
    trueDataGuardOf = fixed != nullptr && fixed->value != 0 ? dataGuard.get() : nullptr;
    // Most edges have no clock guard: the compiler gives them a fixed true.
    trueGuardOf = nullptr;
    // A null clock guard or any other kind of clock guard leaves trueGuardOf null, so applyGuard
    // always goes through evaluateClockGuard.
    if (auto* adaptor = dynamic_cast<const TCTLExpressionAdaptor*>(clockGuard.get()))
        if (auto* c = dynamic_cast<const Constant*>(adaptor->expression.get()); c != nullptr && c->value != 0)
            trueGuardOf = clockGuard.get();
}

void Transition::setUpdate(const ObjectHandle<Expression>& newUpdate, const std::string& text)
{
    update = newUpdate;
    updateText = text;
    // Resets of clocks to 0, the common update, are met together with the
    // others of the step rather than run one by one.
    zeroResets.clear();
    // Both are cleared first, so resets found for an earlier update cannot survive any of the
    // early returns below.
    zeroResetsOf = nullptr;
    // A fixed value as the update (an edge without one) does nothing.
    if (dynamic_cast<const Constant*>(update.get()) != nullptr) {
        zeroResetsOf = update.get();
        return;
    }
    auto* fixed = dynamic_cast<const FixedAssignments*>(update.get());
    if (fixed == nullptr)
        return;
    for (const auto& [cell, value] : fixed->assignments) {
        // A nonzero value, a null cell or a cell that is not exactly a ClockVariable (typeid, so a
        // subclass fails too) rejects the whole update. zeroResets may then hold a few clocks, but
        // zeroResetsOf stays null and onlyResetsToZero answers false.
        if (value != 0 || cell == nullptr || typeid(*cell) != typeid(ClockVariable))
            return;
        const int clock = static_cast<const ClockVariable*>(cell)->clock;
        if (clock <= 0)
            return;
        zeroResets.push_back(static_cast<uint32_t>(clock));
    }
    // Reached only when every assignment passed; an empty assignment list qualifies and leaves
    // zeroResets empty.
    zeroResetsOf = update.get();
}

void Transition::setClockSets(const std::set<int>&, const std::set<int>& written)
{
    // The read set is ignored; only the written clocks are kept.
    clocksWritten = written;
}

void Transition::setVariableSets(const std::set<int>&, const std::set<int>& written)
{
    integersWritten = written;
}

bool Transition::evaluateDataGuard(PublicState* state) const
{
    try {
        return dataGuard->evaluate(state) != 0;
    } catch (const CannotEvaluateExpression& e) {
        if (modelVerbose)
            std::cerr << "Cannot evaluate guard: " << e.what() << std::endl;
        // A guard that cannot be evaluated disables the edge; the message appears only in verbose
        // mode.
        return false;
    }
}

bool Transition::evaluateClockGuard(PublicState* state) const
{
    try {
        return clockGuard->evaluate(state);
    } catch (const CannotEvaluateExpression& e) {
        if (modelVerbose)
            std::cerr << "Cannot evaluate guard: " << e.what() << std::endl;
        return false;
    }
}

void Transition::applyUpdate(PublicState* state) const
{
    if (update.get() != nullptr)
        update->evaluate(state);
}

void Transition::applyToValuation(const GlobalState* state, float* clocks) const
{
    if (update.get() == nullptr)
        return;
    // The indicator works on copies of the integers and metas, so only the clock assignments have
    // any effect, written as floats into clocks by clock index.
    ResetIndicator indicator(state, clocks);
    update->evaluate(&indicator);
}

void Transition::write(std::ostream& out) const
{
    // The edge number is written one-based: edge 0 of process 2 gives the line "2 1".
    out << processIndex << " " << number + 1 << "\n";
}

void Transition::print(std::ostream& out, int indent) const
{
    // A negative indent is treated as 0.
    std::string tabs(static_cast<size_t>(indent > 0 ? indent : 0), '\t');
    const std::string processName = process != nullptr ? process->name : std::string();
    // A missing process, source or target prints as an empty name.
    out << tabs << processName << "." << (source != nullptr ? source->name : std::string()) << "->" << processName
        << "." << (target != nullptr ? target->name : std::string()) << " { " << tabs << guardText << ", " << syncText
        << ", " << updateText << " }";
}

void Transition::print() const
{
    throw Bug("Transition::print() should NOT be used !!");
}

void Transition::print(std::ostream& out, const Transition* const* edges)
{
    for (; *edges != nullptr; ++edges) {
        (*edges)->print(out, 0);
        out << "\n";
    }
}

// ---- EdgeCombination

const Transition** EdgeCombination::copyEdges(const Transition* const* edges)
{
    // n counts the edges without the terminator; the copy of n + 1 entries keeps the null at the
    // end, so two edges give an array of three.
    size_t n = 0;
    while (edges[n] != nullptr)
        ++n;
    const Transition** copy = new const Transition*[n + 1];
    for (size_t i = 0; i <= n; ++i)
        copy[i] = edges[i];
    return copy;
}

EdgeCombination::EdgeCombination(const Transition* const* source) : edges(copyEdges(source)), priority(0) {}

EdgeCombination::EdgeCombination(const System* system, PublicState* state, const Transition* const* source)
    : edges(copyEdges(source)), priority(0)
{
    // Without priorities, or with no edges, the priority stays 0.
    if (!system->hasPriorities || edges[0] == nullptr)
        return;
    int processPriority = 0;
    // The highest process priority among the edges; because it starts at 0, negative priorities
    // give 0.
    for (const Transition* const* e = edges; *e != nullptr; ++e)
        if ((*e)->process != nullptr && (*e)->process->priority > processPriority)
            processPriority = (*e)->process->priority;
    int channelPriority = 0;
    // The first edge's synchronisation is evaluated in the state; an evaluation error is not
    // caught here.
    int value = edges[0]->sync->evaluate(state);
    if (value != 0) {
        // The sign gives the direction and the magnitude the channel id; an id outside 1..size
        // keeps channel priority 0.
        int id = value < 0 ? -value : value;
        if (id >= 1 && id <= ChannelInfo::size())
            channelPriority = ChannelInfo::byId(id).priority;
    }
    // Process priority 3 and channel priority 2 give (3 << 16) + 2 = 196610, so process priority
    // decides first while channel priorities stay below 65536.
    priority =
        static_cast<int>((static_cast<uint32_t>(processPriority) << 16) + static_cast<uint32_t>(channelPriority));
}

void EdgeCombination::assign(const EdgeCombination& other)
{
    // The pointer is shared, not copied; release must be called through only one of the two
    // objects.
    edges = other.edges;
    priority = other.priority;
}

void EdgeCombination::release()
{
    delete[] edges;
    // Setting the pointer to null makes a second release on the same object delete nothing.
    edges = nullptr;
}

bool EdgeCombination::applyGuards(GlobalState* state) const
{
    try {
        // The guards narrow the same state one after another, stopping at the first that leaves
        // nothing; on false the state may already be narrowed by the earlier guards.
        for (const Transition* const* e = edges; *e != nullptr; ++e)
            if (!(*e)->applyGuard(state))
                return false;
        return true;
    } catch (const CannotEvaluateExpression&) {
        return false;
    }
}

// ---- ResetIndicator

ResetIndicator::ResetIndicator(const GlobalState* source, float* valuation)
    : integers(new int32_t[static_cast<size_t>(source->integers->getCount()) + 1]),
      metas(new int32_t[static_cast<size_t>(source->metas->getCount()) + 1]), valuation(valuation), state(source)
{
    // These copies receive any integer and meta assignments of the update, leaving the source
    // state unchanged; the destructor frees them.
    std::memcpy(integers, source->integers->getValues(),
                sizeof(int32_t) * static_cast<size_t>(source->integers->getCount()));
    std::memcpy(metas, source->metas->getValues(), sizeof(int32_t) * static_cast<size_t>(source->metas->getCount()));
}

ResetIndicator::~ResetIndicator()
{
    delete[] integers;
    delete[] metas;
}
