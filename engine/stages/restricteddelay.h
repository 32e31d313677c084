// The delay of the liveness search: RestrictedDelayFilter lets time pass in
// each successor only inside the property's disjuncts (a null EXPRESSION is
// the property true), following time across their boundaries.  Deadlock
// conjuncts are conditions on the zone, like clock ones: a disjunct's part
// may be several zones, and time enters a deadlock disjunct only from the
// boundary points in the closure of the part it reaches.  A crossing starts
// from the boundary points in the disjunct being left and from those in the
// one entered (both pieces: with several clocks one boundary holds both
// kinds); a point in neither ends the run.  Each (disjunct, zone) piece of
// one push is followed and emitted once.
#ifndef ENGINE_STAGES_RESTRICTEDDELAY_H
#define ENGINE_STAGES_RESTRICTEDDELAY_H

#include <list>
#include <set>
#include <utility>
#include <vector>

#include "engine/stages/successorpair.h"
#include "foundation/object.h"
#include "foundation/pipeline.h"
#include "model/tctl.h"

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
    // The (disjunct, zone) pieces of one push met so far.
    struct Visited
    {
        Visited() = default;
        Visited(const Visited&) = delete;
        Visited& operator=(const Visited&) = delete;
        ~Visited();
        // False when the piece was met before.
        bool add(int disjunct, const Zone* zone);
        std::vector<std::pair<int, Zone*>> pieces;
    };

    bool mayDelay(GlobalState* state) const;
    // The parts of the state in the disjunct's deadlock conditions (the
    // state itself when it has none); takes the state.
    void split(GlobalState* state, const Disjunct& disjunct, std::list<GlobalState*>& out) const;
    void visit(const Transition* const* edges, GlobalState* state, int j, const Excluded& excluded, Visited& visited);
    void boundaryDelay(GlobalState* state, int j, int i, std::list<GlobalState*>& out) const;
    void emit(GlobalState* state, const Transition* const* edges);

    ObjectHandle<System> system;
    std::vector<Disjunct> disjuncts;
};

#endif
