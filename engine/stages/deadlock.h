// The state predicate "deadlock" (CDDDeadlockExpr, NotDeadlockExpr and the
// shared DeadlockHelper) and removeEnabledPart, shared with the liveness
// deadlock detector.  A valuation is deadlocked when no delay the invariants
// allow (none where time may not pass) reaches an enabled step, so a state
// answers the same delayed or not; one that breaks an invariant of its
// locations (a client's state may hold some) is neither deadlocked nor live.
// evaluate narrows the zone to the smallest zone holding the deadlocked (or
// live) part; filter splits a state into that part's zones (the helper can cut
// them from a known part of a larger zone).  Most states need no diagram:
// the helper compares zones first (DeadlockPath).  The checker registers the
// hook makeDeadlockPredicate; the diagrams go before the diagram package
// stops.
#ifndef ENGINE_STAGES_DEADLOCK_H
#define ENGINE_STAGES_DEADLOCK_H

#include <iosfwd>
#include <cstdint>
#include <list>
#include <vector>

#include "diagrams/handle.h"
#include "engine/stages/successorpair.h"
#include "foundation/object.h"
#include "foundation/pipeline.h"
#include "model/region.h"
#include "model/tctl.h"
#include "zones/zoneunion.h"

class GlobalState;
class System;

// Removes from accumulator the valuations of source from which the edges of
// one successor can be taken, at once or after a delay that the source's
// invariants allow; then releases the successor.  A successor whose
// invariants fail does not count.
void removeEnabledPart(const System& system, GlobalState* source, SuccessorPair* successor, CddHandle& accumulator);

// The successor stages of the deadlock searches, made into `stages` and
// wired: new-transition, then new-successor, then `sink`, added to `stages`
// in that order; `sink` is taken at once, so nothing is lost when memory
// runs out on the way.  Answers the entry; stages of another kind raise Bug
// with `lacking`.
pipeline::Filter<GlobalState, SuccessorPair>* makeSuccessorChain(pipeline::ConnectableCollection& stages,
                                                                 pipeline::PureSink<SuccessorPair>* sink,
                                                                 const char* lacking);

// One state per zone of the diagram rest, each of like's locations and
// values, listed in states before at as it is made, so that the list's
// owner gets it back should the diagram package run out of memory.
void insertZonesOf(CddHandle rest, const GlobalState& like, std::list<GlobalState*>& states,
                   std::list<GlobalState*>::iterator at);

// How the helper computes the parts.  Plain converts the state's zone and
// every successor's enabled zone into diagrams and takes the difference.
// Fast, the default, answers the same diagrams and zones: it first compares
// zones, and a state whose zone the enabled zones cover, one alone or a few
// together, has no deadlocked part and needs no diagram; the rest take the
// plain path's diagram steps.
enum class DeadlockPath { Fast, Plain };

// Computes the deadlocked part of a state's zone as a diagram, through its
// own small pipeline of a transition and a successor stage.  The stages are
// made with their factories directly, so stage replacements of a checker do
// not apply.
class DeadlockHelper : public base::Object
{
public:
    DeadlockHelper();
    ~DeadlockHelper() override;
    DeadlockHelper(const DeadlockHelper&) = delete;
    DeadlockHelper& operator=(const DeadlockHelper&) = delete;

    void setProperty(const char* key, void* value);
    void start();
    void setPath(DeadlockPath chosen) { path = chosen; }

    // The reduced diagram of the valuations of the state's zone, inside the
    // invariants of its locations, from which no transition can be taken now
    // or after a delay.  inside, when given, receives the valuations of the
    // zone inside those invariants.
    CddHandle deadlockedPart(GlobalState* state, CddHandle* inside = nullptr);
    // Receives each successor of the current state; always true.
    bool collect(SuccessorPair* successor);

    // The deadlocked part of the state's zone, or its live part; both lie
    // inside the invariants of its locations.
    CddHandle part(GlobalState* state, bool deadlocked);
    // Replaces each state of the list by one state per zone of its
    // deadlocked part, or of its live part.  Whether a valuation is
    // deadlocked, live or neither depends on it and the discrete part alone:
    // given that part of a zone holding every state's zone (same discrete
    // part) as known, each state's part is cut from it instead of computed.
    void split(std::list<GlobalState*>& states, bool deadlocked, const CddHandle* known = nullptr);
    // Whether the part is not empty; when so, the state's zone is narrowed
    // to the smallest zone holding it (the part itself when it is one zone).
    bool narrow(GlobalState* state, bool deadlocked);

    // How the fast path answered, since the helper was made: states one
    // successor's enabled zone covers, states several cover together, and
    // states it built diagrams for.
    struct Answers
    {
        uint64_t coveredByOne = 0;
        uint64_t coveredBySeveral = 0;
        uint64_t byDiagrams = 0;
    };
    const Answers& answers() const { return tally; }

private:
    struct Frame;
    enum class Outcome { NoState, NothingDeadlocked, Computed };

    CddHandle plainDeadlockedPart(GlobalState* state, CddHandle* inside);
    Outcome examine(GlobalState* state, Frame& frame);
    void keep(Frame& frame, const Zone* enabled);
    CddHandle diagramOf(Frame& frame, CddHandle& inside);
    CddHandle partFor(GlobalState* state, bool deadlocked, Frame& frame, const Zone** live);
    Zone* nextZone(int dim);

    pipeline::ConnectableCollection stages;
    ObjectHandle<System> system;
    GlobalState* current = nullptr;
    pipeline::Sink<GlobalState>* entry = nullptr;
    CddHandle accumulator;
    DeadlockPath path = DeadlockPath::Fast;
    // The fast path's computation under way, when one is, and whether its
    // answer is known (the transition stage then stops).
    Frame* frame = nullptr;
    bool answered = false;
    // Zones of the fast path, reused: a computation takes them from used on
    // and gives them back when done.
    std::vector<OwnedZone> zones;
    size_t used = 0;
    ZoneNodePool pool;
    Answers tally;
};

// The state predicate "deadlock".
class CDDDeadlockExpr : public AbstractTCTLExpression
{
public:
    explicit CDDDeadlockExpr(const ObjectHandle<System>& system);
    explicit CDDDeadlockExpr(DeadlockHelper* helper);

    void accept(TCTLVisitor& visitor) override { visitor.visitCDDDeadlockExpr(this); }
    bool classFlag() const override { return true; }
    void print(std::ostream&) const override {}
    TCTLKind getKind() const override { return TCTL_DEADLOCK; }
    TCTLHandle negate() override;
    bool evaluate(PublicState* state) override;
    void filter(std::list<GlobalState*>& states) override;

    const ObjectHandle<DeadlockHelper>& getHelper() const { return helper; }

private:
    ObjectHandle<DeadlockHelper> helper;
};

// Its negation.
class NotDeadlockExpr : public AbstractTCTLExpression
{
public:
    explicit NotDeadlockExpr(DeadlockHelper* helper);

    void accept(TCTLVisitor& visitor) override { visitor.visitNotDeadlockExpr(this); }
    bool classFlag() const override { return false; }
    void print(std::ostream& out) const override;
    TCTLKind getKind() const override { return TCTL_DEADLOCK; }
    TCTLHandle negate() override;
    bool evaluate(PublicState* state) override;
    void filter(std::list<GlobalState*>& states) override;

    const ObjectHandle<DeadlockHelper>& getHelper() const { return helper; }

private:
    ObjectHandle<DeadlockHelper> helper;
};

// The deadlock predicate over a system, for the compiler of formulas.
TCTLHandle makeDeadlockPredicate(const ObjectHandle<System>& system);

#endif
