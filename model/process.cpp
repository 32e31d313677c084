/*
 * Holds a process's locations by local number and its edges, and derives per-location data from
 * them. Once locations and transitions are set, analyse clears and rebuilds the outgoing and
 * incoming lists and each source location's channel sets and urgent edge lists, then reduces the
 * edges to one kind per source and target and marks locations so that cycles reachable from the
 * initial location pass through a mark. The marking runs a search along the current path, then two
 * passes over the reachable, unmarked rest; print shows marked locations between plus signs.
 */
#include "model/process.h"

#include <algorithm>
#include <ostream>
#include <set>

#include "model/errors.h"
#include "model/location.h"
#include "model/tables.h"
#include "model/transition.h"

// Each per-location vector gets one slot per local number; index stays -1 until numberTransitions
// sets it.
Process::Process(int locationCount, const std::string& name)
    : initial(nullptr), locations(static_cast<size_t>(locationCount), nullptr),
      outgoing(static_cast<size_t>(locationCount)), incoming(static_cast<size_t>(locationCount)), index(-1),
      marked(static_cast<size_t>(locationCount), false), name(name), priority(0)
{}

Process::~Process() = default;

// Visits the set locations, then the transitions, and the process itself last.
void Process::accept(ModelVisitor& visitor)
{
    for (ControlState* location : locations)
        if (location != nullptr)
            location->accept(visitor);
    for (const ObjectHandle<Transition>& t : transitions)
        t->accept(visitor);
    visitor.visitProcess(this);
}

void Process::setLocation(int number, ControlState* location)
{
    locations[static_cast<size_t>(number)] = location;
}

void Process::addTransition(const ObjectHandle<Transition>& transition)
{
    transitions.push_back(transition);
}

void Process::addOutgoing(int location, const ObjectHandle<Transition>& transition)
{
    outgoing[static_cast<size_t>(location)].push_back(transition);
}

void Process::addIncoming(int location, const ObjectHandle<Transition>& transition)
{
    incoming[static_cast<size_t>(location)].push_back(transition);
}

// A transition's number is its position in transitions, so numbers run from 0 in order of
// addTransition.
void Process::numberTransitions(int processIndex)
{
    index = processIndex;
    for (size_t k = 0; k < transitions.size(); ++k) {
        transitions[k]->number = static_cast<int>(k);
        transitions[k]->processIndex = processIndex;
    }
}

// A negative channel is a receive and a positive one a send; the kind rests on the first entry
// alone, so an edge whose first channel is a send counts as send-only.
int32_t Process::edgeKind(const Transition& transition)
{
    if (transition.channels.empty())
        return Internal;
    return *transition.channels.begin() >= 1 ? SendOnly : Receives;
}

namespace {

// When several edges join the same pair: send-only wins over everything,
// internal over receiving.
int32_t strongerKind(int32_t a, int32_t b)
{
    // Symmetric in a and b, so merging duplicates gives the same kind in whatever order the sort
    // leaves them.
    if (a == Process::SendOnly || b == Process::SendOnly)
        return Process::SendOnly;
    if (a == Process::Internal || b == Process::Internal)
        return Process::Internal;
    return std::max(a, b);
}

}  // namespace

// Clears all derived data first, so a second call rebuilds the lists and sets instead of appending
// to them.
void Process::analyse()
{
    for (ControlState* location : locations)
        if (location != nullptr) {
            location->resetChannelSets();
            location->urgentSyncEdges.clear();
            location->urgentBroadcastSends.clear();
        }
    for (auto& list : outgoing)
        list.clear();
    for (auto& list : incoming)
        list.clear();

    const size_t count = locations.size();
    KindGraph kinds(count);
    for (const ObjectHandle<Transition>& handle : transitions) {
        Transition* t = handle.get();
        t->setProcess(this);
        const int source = t->source->number;
        const int target = t->target->number;
        addOutgoing(source, handle);
        addIncoming(target, handle);
        kinds[static_cast<size_t>(source)].push_back({target, edgeKind(*t)});

        ControlState* from = locations[static_cast<size_t>(source)];
        bool urgent = false;
        bool broadcast = false;
        // The sign gives the direction and the magnitude the channel id, stored at bit id - 1.
        // Example: -3 receives channel 3 and sets receive bit 2; an id of 0 or above
        // ChannelInfo::size() is a Bug.
        for (int c : t->channels) {
            const int id = c < 0 ? -c : c;
            if (id < 1 || id > ChannelInfo::size())
                throw Bug("Synchronisation on unknown channel %d", id);
            const ChannelInfo::Entry& channel = ChannelInfo::byId(id);
            urgent = urgent || channel.urgent;
            broadcast = broadcast || channel.broadcast;
            // Broadcast channels never enter the channel sets; they only decide which urgent list
            // the edge joins.
            if (!channel.broadcast) {
                if (channel.urgent) {
                    if (c < 0)
                        from->urgentChannels.addReceive(id - 1);
                    else
                        from->urgentChannels.addSend(id - 1);
                }
                if (c < 0)
                    from->allChannels.addReceive(id - 1);
                else
                    from->allChannels.addSend(id - 1);
            }
        }
        // The edge is urgent if any of its channels is, and broadcast if any is: an urgent
        // non-broadcast edge joins urgentSyncEdges, an urgent broadcast one joins
        // urgentBroadcastSends only when its first channel is a send.
        if (urgent) {
            if (!broadcast)
                from->urgentSyncEdges.push_back(t);
            else if (*t->channels.begin() >= 1)
                from->urgentBroadcastSends.push_back(t);
        }
    }
    // Sorts each row by target and merges entries for one target in place. Example: (2 Receives),
    // (1 Internal), (2 SendOnly) becomes (1 Internal), (2 SendOnly).
    for (auto& row : kinds) {
        std::sort(row.begin(), row.end(),
                  [](const std::pair<int, int32_t>& a, const std::pair<int, int32_t>& b) { return a.first < b.first; });
        size_t out = 0;
        for (size_t in = 0; in < row.size(); ++in) {
            if (out > 0 && row[out - 1].first == row[in].first)
                row[out - 1].second = strongerKind(row[out - 1].second, row[in].second);
            else
                row[out++] = row[in];
        }
        row.resize(out);
    }

    // Marks are recomputed from scratch; with no initial location or no locations at all nothing
    // stays marked.
    std::fill(marked.begin(), marked.end(), false);
    if (initial == nullptr || count == 0)
        return;
    // visited records what the path search reaches from the initial location and bounds both later
    // passes.
    std::vector<bool> visited(count, false);
    findLoopLocations(kinds, initial->number, visited, marked);
}

namespace {

// The depth-first search along the current path: an edge back onto the path
// closes a cycle, which is cut at the edge's target unless it already holds
// a mark or it receives without sending.
void markClosedCycles(const Process::KindGraph& kinds, int start, std::vector<bool>& visited, std::vector<bool>& marked)
{
    const size_t count = kinds.size();
    struct Frame
    {
        int location;
        size_t next;
    };
    std::vector<Frame> stack;
    // depthOf is -1 for a location off the current path; it is set on entry and cleared on
    // leaving.
    std::vector<int> depthOf(count, -1);
    // Send-only and receiving edges along the path, as prefix counts by depth.
    std::vector<int> sends;
    std::vector<int> receives;
    // Depths of the marked locations on the path.
    std::set<int> markedDepths;

    auto enter = [&](int location, int32_t kind) {
        const int depth = static_cast<int>(stack.size());
        visited[static_cast<size_t>(location)] = true;
        depthOf[static_cast<size_t>(location)] = depth;
        // Entry d counts the send-only (and below, receiving) edges among those entering depths 1
        // to d; the root enters by NoEdge and adds nothing.
        sends.push_back((depth > 0 ? sends.back() : 0) + (kind == Process::SendOnly ? 1 : 0));
        receives.push_back((depth > 0 ? receives.back() : 0) + (kind == Process::Receives ? 1 : 0));
        // A send-only or internal self-loop is a cycle by itself and marks the location at once;
        // the main loop skips self-loops.
        for (const auto& edge : kinds[static_cast<size_t>(location)])
            if (edge.first == location && (edge.second == Process::SendOnly || edge.second == Process::Internal))
                marked[static_cast<size_t>(location)] = true;
        if (marked[static_cast<size_t>(location)])
            markedDepths.insert(depth);
        stack.push_back(Frame{location, 0});
    };

    enter(start, Process::NoEdge);
    while (!stack.empty()) {
        Frame& frame = stack.back();
        const auto& row = kinds[static_cast<size_t>(frame.location)];
        if (frame.next == row.size()) {
            const int depth = static_cast<int>(stack.size()) - 1;
            markedDepths.erase(depth);
            depthOf[static_cast<size_t>(frame.location)] = -1;
            sends.pop_back();
            receives.pop_back();
            stack.pop_back();
            continue;
        }
        const int j = row[frame.next].first;
        const int32_t kind = row[frame.next].second;
        ++frame.next;
        if (j == frame.location)
            continue;
        // A location off the path is entered only the first time it is reached; one left earlier
        // is not searched again.
        const int dj = depthOf[static_cast<size_t>(j)];
        if (dj < 0) {
            if (!visited[static_cast<size_t>(j)])
                enter(j, kind);
            continue;
        }
        // The cycle is the path from depth dj to dc plus this edge, so its counts are prefix
        // differences plus the closing edge. Example: path 0 -Internal-> 1 -SendOnly-> 2 and edge
        // 2 -Receives-> 1 give dj 1, dc 2, one send and one receive, so 1 is marked unless depth 1
        // or 2 holds a mark.
        const int dc = static_cast<int>(stack.size()) - 1;
        const int cycleSends =
            sends[static_cast<size_t>(dc)] - sends[static_cast<size_t>(dj)] + (kind == Process::SendOnly ? 1 : 0);
        const int cycleReceives =
            receives[static_cast<size_t>(dc)] - receives[static_cast<size_t>(dj)] + (kind == Process::Receives ? 1 : 0);
        auto mark = markedDepths.lower_bound(dj);
        const bool hasMark = mark != markedDepths.end() && *mark <= dc;
        // A cycle of internal edges only has no sends and no receives, so it is cut too.
        if (hasMark || (cycleSends == 0 && cycleReceives > 0))
            continue;
        // j is still on the path at depth dj, so later back edges over it see this cut.
        marked[static_cast<size_t>(j)] = true;
        markedDepths.insert(dj);
    }
}

bool cutsNothing(int32_t kind)
{
    return kind == Process::Receives;
}

// Cycles that the path search does not see (closed through locations left
// earlier) are cut here, in two passes over the unmarked reachable part:
// first every cycle without a receiving edge, then every cycle through a
// send-only edge.
void cutRemainingCycles(const Process::KindGraph& kinds, const std::vector<bool>& visited, std::vector<bool>& marked)
{
    const size_t count = kinds.size();
    // Marked locations are left out, so a cycle through one counts as cut already.
    auto present = [&](int location) {
        return visited[static_cast<size_t>(location)] && !marked[static_cast<size_t>(location)];
    };

    // Pass 1: a depth-first forest over the send-only and internal edges;
    // the targets of its back edges meet every such cycle.
    {
        std::vector<char> state(count, 0);  // 0 new, 1 on the stack, 2 done
        std::vector<int> cuts;
        std::vector<std::pair<int, size_t>> stack;
        for (size_t root = 0; root < count; ++root) {
            if (!present(static_cast<int>(root)) || state[root] != 0)
                continue;
            state[root] = 1;
            stack.push_back({static_cast<int>(root), 0});
            while (!stack.empty()) {
                auto& top = stack.back();
                const auto& row = kinds[static_cast<size_t>(top.first)];
                if (top.second == row.size()) {
                    state[static_cast<size_t>(top.first)] = 2;
                    stack.pop_back();
                    continue;
                }
                const auto edge = row[top.second++];
                if (edge.first == top.first || cutsNothing(edge.second) || !present(edge.first))
                    continue;
                const size_t j = static_cast<size_t>(edge.first);
                if (state[j] == 1)
                    cuts.push_back(edge.first);
                else if (state[j] == 0) {
                    state[j] = 1;
                    stack.push_back({edge.first, 0});
                }
            }
        }
        // Marks are set only after the search, so present does not change under it.
        for (int location : cuts)
            marked[static_cast<size_t>(location)] = true;
    }

    // Pass 2: strongly connected components over all edges (Tarjan, with an
    // explicit stack); a send-only edge inside a component lies on a cycle,
    // which is cut at its target.
    {
        const int none = -1;
        std::vector<int> order(count, none);
        std::vector<int> low(count, 0);
        std::vector<int> component(count, none);
        std::vector<bool> onStack(count, false);
        std::vector<int> members;
        std::vector<std::pair<int, size_t>> stack;
        int counter = 0;
        int components = 0;
        for (size_t root = 0; root < count; ++root) {
            if (!present(static_cast<int>(root)) || order[root] != none)
                continue;
            // order is the discovery index and low the smallest index reached back onto members;
            // members is the open components' stack, stack the search's own.
            order[root] = low[root] = counter++;
            members.push_back(static_cast<int>(root));
            onStack[root] = true;
            stack.push_back({static_cast<int>(root), 0});
            while (!stack.empty()) {
                auto& top = stack.back();
                const size_t u = static_cast<size_t>(top.first);
                const auto& row = kinds[u];
                if (top.second < row.size()) {
                    const int v = row[top.second++].first;
                    const size_t vi = static_cast<size_t>(v);
                    if (v == top.first || !present(v))
                        continue;
                    // A new target is opened; one still on members lowers low[u], while one in a
                    // finished component cannot.
                    if (order[vi] == none) {
                        order[vi] = low[vi] = counter++;
                        members.push_back(v);
                        onStack[vi] = true;
                        stack.push_back({v, 0});
                    } else if (onStack[vi])
                        low[u] = std::min(low[u], order[vi]);
                    continue;
                }
                if (low[u] == order[u]) {
                    int w;
                    do {
                        w = members.back();
                        members.pop_back();
                        onStack[static_cast<size_t>(w)] = false;
                        component[static_cast<size_t>(w)] = components;
                    } while (w != top.first);
                    ++components;
                }
                const int finished = top.first;
                stack.pop_back();
                // The finished child's low passes to its parent, as recursion would on return.
                if (!stack.empty()) {
                    const size_t parent = static_cast<size_t>(stack.back().first);
                    low[parent] = std::min(low[parent], low[static_cast<size_t>(finished)]);
                }
            }
        }
        std::vector<int> cuts;
        // Runs on what pass 1 left present: each send-only edge between two distinct locations of
        // one component gets its target marked.
        for (size_t u = 0; u < count; ++u) {
            if (!present(static_cast<int>(u)))
                continue;
            for (const auto& edge : kinds[u])
                if (edge.second == Process::SendOnly && edge.first != static_cast<int>(u) && present(edge.first) &&
                    component[static_cast<size_t>(edge.first)] == component[u])
                    cuts.push_back(edge.first);
        }
        for (int location : cuts)
            marked[static_cast<size_t>(location)] = true;
    }
}

}  // namespace

// After both calls every cycle among the reachable locations that lacks a receiving edge or has a
// send-only edge passes through a marked location; a cycle that receives but never sends may stay
// unmarked.
void Process::findLoopLocations(const KindGraph& kinds, int start, std::vector<bool>& visited,
                                std::vector<bool>& marked)
{
    markClosedCycles(kinds, start, visited, marked);
    cutRemainingCycles(kinds, visited, marked);
}

void Process::print(std::ostream& out) const
{
    out << "Process: " << name << "\n";
    out << "  Process with " << locations.size() << " states.\n";
    out << "States:\n";
    for (size_t i = 0; i < locations.size(); ++i) {
        const ControlState* location = locations[i];
        const std::string locationName = location != nullptr ? location->name : std::string();
        // A slot never set prints an empty name and no invariant.
        if (marked[i])
            out << "  +" << locationName << "+ ";
        else
            out << "  " << locationName << " ";
        if (location != nullptr)
            location->printInvariant(out);
        out << "\n";
    }
    out << "Transitions: \n";
    for (const ObjectHandle<Transition>& t : transitions) {
        out << "  ";
        t->print(out, 0);
        out << "\n";
    }
    out << "\n";
}
