// The delay of the liveness search: RestrictedDelayFilter, the stage the
// depth-first search of E[] (and A<>, leads-to) runs after the successors and
// the trace store, lets time pass only where the property keeps holding.  A
// null EXPRESSION is the property true.  Holds the system and the property
// between pushes, and per push its form decided on the successor and what
// that push has met (Round).
#ifndef ENGINE_STAGES_RESTRICTEDDELAY_H
#define ENGINE_STAGES_RESTRICTEDDELAY_H

#include <cstdint>
#include <list>
#include <set>
#include <utility>
#include <vector>

#include "diagrams/handle.h"
#include "engine/stages/successorpair.h"
#include "foundation/object.h"
#include "foundation/pipeline.h"
#include "model/pooledstate.h"
#include "model/tctl.h"

class DeadlockHelper;
class GlobalState;
class System;
class Zone;

// Lets time pass in each successor only inside the parts of its zone where
// the property keeps holding, and follows time across the boundaries between
// the property's disjuncts.  Each disjunct of the property's disjunctive
// normal form is a conjunction of clock-free conditions and clock conditions.
//
// Crossing: a run leaves disjunct j at its boundary and goes on in disjunct i
// from the boundary points in j and from those in i (with several clocks one
// boundary holds both kinds on different runs); a point in neither ends the
// run.  Deadlock conjuncts may cut a disjunct's part into several zones; time
// enters such a zone only from the boundary points in its closure.  What time
// reaches from the successor itself is taken first, and a piece inside the
// pieces already taken for its disjunct is neither followed nor emitted
// again.  Deadlocked (live) valuations are computed once a push, on the
// closure of the successor's future.
//
// The disjunctive form tests conjuncts where the property's own connectives
// may not reach them (the right side of a disjunction also where its left
// holds, every clock-free conjunct up front).  When one raises an error the
// successor is taken again, met with its invariants, with the form whose
// disjuncts keep the property's order (guardedNormalForm), each conjunct
// tested only where those before it hold: at the successor, or where time
// crosses into the disjunct, past the boundary.  An error then passes on.
//
// Each push decides the discrete predicates of the property on the
// successor's discrete part first (decidedNormalForm, made again only where
// the predicates answer otherwise than on the push before): what is left is
// the form of the clock and deadlock conditions there, mostly a few
// disjuncts however large the property.  A conjunction that a false predicate ends
// still has the clock conjuncts before it tested on the future, for their
// errors.  The decided form is built up to propertyDisjunctLimit
// disjuncts, as every form of the property; past it (and past the ordered
// form's limit) the property is taken as a whole, in its order
// (splitInOrder): each part of the successor's future (within its
// invariants) where the formula holds is a disjunct of its own, a
// conjunction of the part's clock bounds, and so is each part where an
// operand that raises is reached, followed by that operand.  Taken in
// order, the limit changes the cost, never the answer.
class RestrictedDelayFilter : public pipeline::AbstractFilter<SuccessorPair, SuccessorPair>
{
public:
    using Disjunct = std::vector<TCTLHandle>;

    void setProperty(const char* key, void* value) override;
    // Consumes the pair (also when an evaluation error passes); pushes one
    // pair per delay successor that respects the property (the same edge
    // array).  Always true.  The pairs pushed before an error of the plain
    // form may come again from the ordered one.
    bool push(SuccessorPair* pair) override;

    // A conjunct that cannot be evaluated raises CannotEvaluateExpression:
    // the property is not known there, so the search must not go on.  Where
    // one fails after a clock conjunct that may raise, the clock conjuncts
    // before it are tested first on the state's future: their error too
    // passes on.
    bool clockFreeHolds(GlobalState* state, const Disjunct& disjunct) const;
    // On success the state's zone lies inside the disjunct's clock part.
    bool clockPartHolds(GlobalState* state, const Disjunct& disjunct) const;
    // Constrains the given zone, not the state's, by the clock conjuncts
    // among the first `count` of the disjunct (all of them by default).
    bool clockConstrain(GlobalState* state, Zone* zone, const Disjunct& disjunct, size_t count = SIZE_MAX) const;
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
        // Delays: whether time may pass in the successor.  The disjuncts
        // of the push, tested in order (inOrder) or as the plain form is.
        Round(const GlobalState* successor, bool delays, const std::vector<Disjunct>& forms, bool inOrder);
        ~Round();
        Round(const Round&) = delete;
        Round& operator=(const Round&) = delete;
        // False when the pieces taken for the disjunct cover the zone.
        bool take(int disjunct, const Zone* zone);
        // The deadlocked or the live valuations of the push.
        CddHandle part(DeadlockHelper* helper, bool deadlocked);
        // A clock-free conjunct on the push's discrete part, evaluated once.
        bool clockFree(const TCTLHandle& conjunct, GlobalState* state);

        const std::vector<Disjunct>& forms;
        const bool inOrder;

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
        std::vector<std::pair<const TCTLExpression*, bool>> known;
    };

    // The clock conjuncts before k, in order, on the state's future; only
    // their errors count.
    void clocksBeforeInFuture(GlobalState* state, const Disjunct& disjunct, size_t k) const;
    void run(GlobalState* s, const Transition* const* edges, const std::vector<Disjunct>& forms, bool inOrder);
    // The successor with the property decided on its discrete part; whole
    // is set when the decided form is too large and the property is taken
    // whole.
    void runDecided(GlobalState* s, const Transition* const* edges, bool& whole);
    // The successor of a property taken as a whole, in its order: errors
    // pass on only where they are due.
    void runWhole(GlobalState* s, const Transition* const* edges);
    // What the property evaluates of a conjunction before a false
    // predicate ends it: its undecided predicates, and its clock conjuncts
    // on the state's future when one may raise.  Errors pass on.
    void endedBy(GlobalState* state, const Disjunct& before) const;
    // The successor taken again in the ordered form, or whole when that
    // form would be too large.
    void runInOrder(GlobalState* s, const Transition* const* edges);
    const std::vector<Disjunct>* orderedDisjuncts();
    // The parts of the state (taken) where the disjunct's conjuncts, in
    // order, hold, each tested only on what those before it leave: clock
    // conjuncts narrow, deadlock conditions cut.  Errors pass on.
    void entersInOrder(PooledState&& state, const Disjunct& disjunct, Round& round, std::list<GlobalState*>& out) const;
    // Whether the disjunct's conjuncts, in order, hold where time crosses
    // from the state's closure into it; an error counts only when the
    // conjunct is reached past the boundary.
    bool crossesInOrder(GlobalState* state, const Disjunct& disjunct, Round& round) const;
    // Whether conjunct k raises where time leads past the boundary, the
    // conjuncts before it holding there.
    bool reachedPastBoundary(GlobalState* state, const Disjunct& disjunct, size_t k) const;

    // The parts of the state in the disjunct's deadlock conditions (the
    // state itself when it has none); takes the state.
    void split(PooledState&& state, const Disjunct& disjunct, std::list<GlobalState*>& out, Round& round) const;
    // The parts of the listed states in one deadlock condition.
    void splitBy(const TCTLHandle& conjunct, std::list<GlobalState*>& parts, Round& round) const;
    // Follows a piece of disjunct j into the other disjuncts and emits it,
    // unless the pieces taken for j cover it.
    void chainDelay(const Transition* const* edges, PooledState&& held, int j, const Excluded& excluded, Round& round);
    // Follows time from a piece taken into the other disjuncts, then emits it.
    void follow(const Transition* const* edges, PooledState&& taken, int j, const Excluded& excluded, Round& round);
    void boundaryDelay(GlobalState* state, int j, int i, std::list<GlobalState*>& out, Round& round) const;
    void emit(GlobalState* state, const Transition* const* edges);

    ObjectHandle<System> system;
    // The form of the property true (no formula): one empty disjunct.
    const std::vector<Disjunct> trueForm{Disjunct{}};
    TCTLHandle formula;
    // The ordered form, made at the first error.
    OrderedForm ordered;
    // The decided form of the last push, taken again while the property's
    // predicates answer the same.
    DecidedForms decided;
};

#endif
