// One instantiated automaton of the compiled model: its locations, its
// edges (numbered from 0 in the order added), the outgoing and incoming
// edges per location, its priority and the marks of the state-space
// reduction.  analyse rebuilds its locations' channel sets and urgent edge
// lists and the marks: findLoopLocations marks so that every cycle of the
// location graph reachable from the initial location holds a marked
// location, except cycles that receive and never send; it keeps the marks
// of a depth-first path search and adds cuts, in two more passes, for the
// cycles that search cannot see.  engine/stages/reduction.h stores every
// state whose step entered a marked location.
#ifndef MODEL_PROCESS_H
#define MODEL_PROCESS_H

#include <cstdint>
#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

#include "foundation/object.h"
#include "model/visitor.h"

class ControlState;
class Transition;

// One instantiated automaton of the compiled model.
class Process : public base::Object, public ModelElement
{
public:
    // Kinds of the edges between two locations, by precedence.
    enum EdgeKind : int32_t { NoEdge = 0, SendOnly = 1, Receives = 2, Internal = 3 };
    // Per source location, (target, kind) sorted by target.
    using KindGraph = std::vector<std::vector<std::pair<int, int32_t>>>;

    Process(int locationCount, const std::string& name);
    ~Process() override;

    void accept(ModelVisitor& visitor) override;

    void setLocation(int number, ControlState* location);
    void addTransition(const ObjectHandle<Transition>& transition);
    const std::vector<ObjectHandle<Transition>>& getTransitions() const { return transitions; }
    void addOutgoing(int location, const ObjectHandle<Transition>& transition);
    void addIncoming(int location, const ObjectHandle<Transition>& transition);
    void numberTransitions(int processIndex);
    void analyse();
    // Marks locations so that every cycle of the location graph reachable
    // from start holds a marked location, except cycles that receive and
    // never send.
    static void findLoopLocations(const KindGraph& kinds, int start, std::vector<bool>& visited,
                                  std::vector<bool>& marked);
    static int32_t edgeKind(const Transition& transition);
    bool isMarked(int location) const { return marked[static_cast<size_t>(location)]; }

    void print(std::ostream& out) const;

    int getLocationCount() const { return static_cast<int>(locations.size()); }

    const ControlState* initial;
    std::vector<ControlState*> locations;
    std::vector<std::vector<ObjectHandle<Transition>>> outgoing;
    std::vector<std::vector<ObjectHandle<Transition>>> incoming;
    std::vector<ObjectHandle<Transition>> transitions;
    int index;
    std::vector<bool> marked;
    std::string name;
    int priority;
};

#endif
