// Edges and what fires them.  Transition is one edge of one process: source
// and target, the compiled synchronisation, data guard, clock guard and
// update, the channels it uses (a negative id receives) and the clocks and
// integers it writes; a guard that cannot be evaluated counts as not
// enabled.  write gives the client's edge line (process index, number + 1).
// EdgeCombination is a null-terminated copy of the edges that fire together
// (the sender first) with a priority (process priority in the high 16 bits,
// channel priority in the low); copies share the array, released once.
// ResetIndicator runs an update on a real-valued clock valuation.
#ifndef MODEL_TRANSITION_H
#define MODEL_TRANSITION_H

#include <cstdint>
#include <iosfwd>
#include <set>
#include <string>
#include <vector>

#include "foundation/object.h"
#include "model/state.h"
#include "model/expression.h"
#include "model/visitor.h"

class ControlState;
class Expression;
class Process;
class TCTLExpression;

// One edge of one process.
class Transition : public base::Object, public ModelElement
{
public:
    Transition();
    ~Transition() override;

    void accept(ModelVisitor& visitor) override { visitor.visitTransition(this); }

    void setSync(const ObjectHandle<Expression>& sync, const std::set<int>& channels, const std::string& text);
    void setGuard(const ObjectHandle<Expression>& dataGuard, const ObjectHandle<TCTLExpression>& clockGuard,
                  const std::string& text);
    void setUpdate(const ObjectHandle<Expression>& update, const std::string& text);
    void setClockSets(const std::set<int>& read, const std::set<int>& written);
    void setVariableSets(const std::set<int>& read, const std::set<int>& written);
    void setProcess(Process* owner) { process = owner; }

    // The data guard holds; an evaluation error counts as false.
    bool isEnabled(PublicState* state) const
    {
        // Most data guards are a fixed true: no call.
        return (dataGuard.get() == trueDataGuardOf && trueDataGuardOf != nullptr) || evaluateDataGuard(state);
    }
    // The value of the synchronisation (0 for none); errors pass on.
    int32_t syncValue(PublicState* state) const
    {
        if (sync.get() == fixedSyncOf)
            return fixedSync;
        return sync ? sync->evaluate(state) : 0;
    }
    // Restricts the zone to the clock guard; false when nothing is left or
    // the guard cannot be evaluated.  A fixed true guard is not run.
    bool applyGuard(PublicState* state) const { return guardAlwaysHolds() || evaluateClockGuard(state); }
    // The clock guard is a fixed true: applyGuard answers true and changes
    // nothing.
    bool guardAlwaysHolds() const { return clockGuard.get() == trueGuardOf && trueGuardOf != nullptr; }
    void applyUpdate(PublicState* state) const;
    // The update only sets clocks to 0 (the clocks in zeroResets, in order,
    // none the reference clock; none for a fixed value): running it is
    // resetting them, which cannot fail.
    bool onlyResetsToZero() const { return update.get() == zeroResetsOf && zeroResetsOf != nullptr; }
    void applyToValuation(const GlobalState* state, float* clocks) const;

    // The edge line of the client protocol.
    void write(std::ostream& out) const;
    void print(std::ostream& out, int indent) const;
    [[noreturn]] void print() const;
    static void print(std::ostream& out, const Transition* const* edges);

    std::string guardText;
    std::string syncText;
    std::string updateText;
    const ControlState* source;
    const ControlState* target;
    int processIndex;
    Process* process;
    int number;
    ObjectHandle<Expression> sync;
    ObjectHandle<TCTLExpression> clockGuard;
    ObjectHandle<Expression> dataGuard;
    ObjectHandle<Expression> update;
    std::set<int> channels;
    std::set<int> clocksWritten;
    std::set<int> integersWritten;
    std::vector<uint32_t> zeroResets;

private:
    // What the setters found, for the expression they were given: a field
    // assigned directly no longer matches and takes the general path.
    const TCTLExpression* trueGuardOf = nullptr;
    const Expression* zeroResetsOf = nullptr;
    const Expression* trueDataGuardOf = nullptr;
    // The synchronisation when it is a fixed value, fixedSync; with none
    // (null) both are null and 0.
    const Expression* fixedSyncOf = nullptr;
    int32_t fixedSync = 0;

    bool evaluateDataGuard(PublicState* state) const;
    bool evaluateClockGuard(PublicState* state) const;
};

// Edges that fire together: a null-terminated copy of the edge array (the
// sender first) and a priority.
class EdgeCombination
{
public:
    explicit EdgeCombination(const Transition* const* edges);
    EdgeCombination(const System* system, PublicState* state, const Transition* const* edges);

    // Shares the other's array; it is released once, through one of them.
    void assign(const EdgeCombination& other);
    const Transition* const* getEdges() const { return edges; }
    int getPriority() const { return priority; }
    void release();
    bool applyGuards(GlobalState* state) const;

    static bool lowerPriority(const EdgeCombination& a, const EdgeCombination& b) { return a.priority < b.priority; }
    static bool higherPriority(const EdgeCombination& a, const EdgeCombination& b) { return a.priority > b.priority; }

private:
    static const Transition** copyEdges(const Transition* const* edges);

    const Transition** edges;
    int priority;
};

// Runs an update against a real-valued clock valuation: clock assignments
// land in the valuation, integer assignments in discarded copies.
class ResetIndicator : public PublicState
{
public:
    ResetIndicator(const GlobalState* state, float* valuation);
    ~ResetIndicator() override;
    ResetIndicator(const ResetIndicator&) = delete;
    ResetIndicator& operator=(const ResetIndicator&) = delete;

    int32_t* getIntegers() override { return integers; }
    int32_t* getMetas() override { return metas; }
    bool constrain(const ZoneConstraint*, int) override { return true; }
    void setClock(int clock, int32_t value) override { valuation[clock] = static_cast<float>(value); }
    const ControlState* getLocation(int process) const override { return state->getLocation(process); }
    GlobalState* getGlobalState() override { return nullptr; }

private:
    int32_t* integers;
    int32_t* metas;
    float* valuation;
    const PublicState* state;
};

#endif
