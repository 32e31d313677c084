// The delay of the liveness search: RestrictedDelayFilter lets time pass in
// each successor only inside the property's disjuncts (a null EXPRESSION is
// the property true), following time across their boundaries.  Deadlock
// conjuncts may cut a disjunct's part into several zones; time enters such a
// part only from the boundary points in its closure.  A crossing starts from
// the boundary points in the disjunct left and in the one entered (with
// several clocks one boundary holds both); a point in neither ends the run.
// What time reaches from the successor is taken first; a piece inside those
// taken for its disjunct is not followed or emitted again.  Deadlocked (live)
// valuations are computed once a push, on the closure of the successor's future.
#ifndef ENGINE_STAGES_RESTRICTEDDELAY_H
#define ENGINE_STAGES_RESTRICTEDDELAY_H

#include <list>
#include <set>
#include <utility>
#include <vector>

#include "diagrams/handle.h"
#include "engine/stages/successorpair.h"
#include "foundation/object.h"
#include "foundation/pipeline.h"
#include "model/tctl.h"

class DeadlockHelper;
class GlobalState;
class System;
class Zone;

// Lets time pass in each successor only inside the parts of its zone where
// the property keeps holding, and follows time across the boundaries between
// the property's disjuncts.  Each disjunct of the property's disjunctive
// normal form is a conjunction of clock-free conditions and clock conditions.
class RestrictedDelayFilter : public pipeline::AbstractFilter<SuccessorPair, SuccessorPair>
{
public:
    using Disjunct = std::vector<TCTLHandle>;

    void setProperty(const char* key, void* value) override;
    // Consumes the pair (also when an evaluation error passes); pushes one
    // pair per delay successor that respects the property (the same edge
    // array).  Always true.
    bool push(SuccessorPair* pair) override;

    const std::vector<Disjunct>& getDisjuncts() const { return disjuncts; }

    // A conjunct that cannot be evaluated raises CannotEvaluateExpression:
    // the property is not known there, so the search must not go on.
    bool clockFreeHolds(GlobalState* state, const Disjunct& disjunct) const;
    // On success the state's zone lies inside the disjunct's clock part.
    bool clockPartHolds(GlobalState* state, const Disjunct& disjunct) const;
    // Constrains the given zone, not the state's.
    bool clockConstrain(GlobalState* state, Zone* zone, const Disjunct& disjunct) const;
    bool allConjunctsHold(GlobalState* state, const Disjunct& disjunct) const;

private:
    using Excluded = std::set<int>;
    // What one push keeps: per disjunct the union of the pieces taken so
    // far, and per deadlock predicate the deadlocked and the live valuations
    // of the push's discrete part, each computed once on a zone that holds
    // every zone the push meets (the closure of the successor's future).
    class Round
    {
    public:
        // Delays: whether time may pass in the successor.
        Round(const GlobalState* successor, bool delays, size_t disjuncts);
        ~Round();
        Round(const Round&) = delete;
        Round& operator=(const Round&) = delete;
        // False when the pieces taken for the disjunct cover the zone.
        bool take(int disjunct, const Zone* zone);
        // The deadlocked or the live valuations of the push.
        CddHandle part(DeadlockHelper* helper, bool deadlocked);

    private:
        const GlobalState* successor;
        bool delays;
        GlobalState* around = nullptr;
        std::vector<CddHandle> taken;
        struct Part
        {
            const DeadlockHelper* helper;
            bool deadlocked;
            CddHandle valuations;
        };
        std::vector<Part> parts;
    };

    // The parts of the state in the disjunct's deadlock conditions (the
    // state itself when it has none); takes the state.
    void split(GlobalState* state, const Disjunct& disjunct, std::list<GlobalState*>& out, Round& round) const;
    // Follows a piece of disjunct j unless the pieces taken cover it.
    void visit(const Transition* const* edges, GlobalState* state, int j, const Excluded& excluded, Round& round);
    // Follows time from a piece taken into the other disjuncts, then emits it.
    void follow(const Transition* const* edges, GlobalState* state, int j, const Excluded& excluded, Round& round);
    void boundaryDelay(GlobalState* state, int j, int i, std::list<GlobalState*>& out, Round& round) const;
    void emit(GlobalState* state, const Transition* const* edges);

    ObjectHandle<System> system;
    std::vector<Disjunct> disjuncts;
};

#endif
