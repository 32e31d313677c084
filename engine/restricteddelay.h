#ifndef ENGINE_RESTRICTEDDELAY_H
#define ENGINE_RESTRICTEDDELAY_H

#include <set>
#include <vector>

#include "engine/successorpair.h"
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

    bool mayDelay(GlobalState* state) const;
    void chainDelay(const Transition* const* edges, GlobalState* state, int j, Excluded& excluded);
    GlobalState* boundaryDelay(GlobalState* state, int j, int i) const;
    void emit(GlobalState* state, const Transition* const* edges);

    ObjectHandle<System> system;
    std::vector<Disjunct> disjuncts;
};

#endif
