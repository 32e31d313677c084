#ifndef TESTS_ENGINE_NORM_FIXTURE_H
#define TESTS_ENGINE_NORM_FIXTURE_H

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "foundation/pipeline.h"
#include "model/model_fixture.h"
#include "model/region.h"
#include "model/transition.h"
#include "zones/dbm.h"

namespace normtest {

// Keeps every state pushed into it, in order; releases them at the end.
class CollectSink : public pipeline::PureSink<GlobalState>
{
public:
    ~CollectSink() override { clear(); }
    bool push(GlobalState* state) override
    {
        states.push_back(state);
        return true;
    }
    void clear()
    {
        for (GlobalState* s : states)
            s->release();
        states.clear();
    }
    std::vector<GlobalState*> states;
};

// Resets the given clocks to 0.
inline ObjectHandle<Expression> resets(std::vector<int> clocks)
{
    return function([clocks](PublicState* s) {
        for (int k : clocks)
            s->setClock(k, 0);
        return 1;
    });
}

// A conjunction of clock constraints.
inline TCTLHandle guard(const std::vector<ClockConstraint>& constraints)
{
    TCTLHandle g(new ClockExpr(constraints.front()));
    for (size_t k = 1; k < constraints.size(); ++k)
        static_cast<ClockExpr*>(g.get())->constraints.push_back(constraints[k]);
    return g;
}

inline TCTLHandle noGuard()
{
    return clockExpr(0, 0, 0, false);
}

// A fixture that builds systems by hand: processes of named locations and
// edges with clock guards and clock resets.
class HandBuilt : public ModelTest
{
protected:
    void TearDown() override
    {
        processes.clear();
        system.reset();
        ModelTest::TearDown();
    }

    // Locations named by the strings; "!" in front marks committed, "^"
    // urgent.
    void makeSystem(const std::vector<std::vector<std::string>>& locations)
    {
        std::vector<std::vector<HandLocation>> marked;
        for (const auto& p : locations) {
            marked.emplace_back();
            for (const std::string& name : p) {
                const bool committed = !name.empty() && name[0] == '!';
                const bool urgent = !name.empty() && name[0] == '^';
                marked.back().emplace_back(committed || urgent ? name.substr(1) : name, committed, urgent);
            }
        }
        system = buildByHand(marked, processes);
    }

    // Call after the edges are added.
    void finishSystem()
    {
        for (size_t p = 0; p < processes.size(); ++p)
            system->setProcess(static_cast<int>(p), processes[p]);
    }

    ControlState* location(int p, int l)
    {
        return processes[static_cast<size_t>(p)]->locations[static_cast<size_t>(l)];
    }

    Transition* edge(int p, int from, int to, TCTLHandle clockGuard, std::vector<int> reset = {}, int sync = 0,
                     ObjectHandle<Expression> dataGuard = constant(1))
    {
        ObjectHandle<Process>& process = processes[static_cast<size_t>(p)];
        ObjectHandle<Transition> t(new Transition());
        t->source = process->locations[static_cast<size_t>(from)];
        t->target = process->locations[static_cast<size_t>(to)];
        std::set<int> channels;
        if (sync != 0)
            channels.insert(sync < 0 ? -sync : sync);
        t->setSync(constant(sync), channels, sync == 0 ? "" : "c");
        t->setGuard(dataGuard, clockGuard, "");
        t->setUpdate(reset.empty() ? constant(0) : resets(reset), "");
        t->setClockSets({}, std::set<int>(reset.begin(), reset.end()));
        t->setProcess(process.get());
        process->addTransition(t);
        process->addOutgoing(from, t);
        process->addIncoming(to, t);
        return t.get();
    }

    // A state of the system at the given locations with the zone built by
    // constraints (x_i - x_j bounded) on the all-positive zone.
    GlobalState* state(const std::vector<int>& locations, const std::vector<ZoneConstraint>& zone)
    {
        GlobalState* s = system->getInitialState();
        for (size_t p = 0; p < locations.size(); ++p)
            s->setLocation(static_cast<int>(p), location(static_cast<int>(p), locations[p]));
        zone_init(s->zone->raw(), static_cast<uint32_t>(s->zone->dim));
        for (const ZoneConstraint& c : zone)
            zone_constrain(s->zone->raw(), static_cast<uint32_t>(s->zone->dim), static_cast<uint32_t>(c.i),
                           static_cast<uint32_t>(c.j), c.bound);
        return s;
    }

    ObjectHandle<System> system;
    std::vector<ObjectHandle<Process>> processes;
};

// x_i - x_j <= b or < b as a zone constraint.
inline ZoneConstraint le(int i, int j, int b)
{
    return {i, j, b * 2 + 1};
}
inline ZoneConstraint lt(int i, int j, int b)
{
    return {i, j, b * 2};
}

// Visits points of a grid of step 0.5 over [0, limit] per clock.
inline void forGridPoints(int dim, double limit, const std::function<void(const double*)>& f)
{
    std::vector<double> p(static_cast<size_t>(dim), 0.0);
    const int steps = static_cast<int>(limit * 2);
    std::vector<int> idx(static_cast<size_t>(dim), 0);
    while (true) {
        for (int k = 1; k < dim; ++k)
            p[static_cast<size_t>(k)] = idx[static_cast<size_t>(k)] * 0.5;
        f(p.data());
        int k = 1;
        while (k < dim && ++idx[static_cast<size_t>(k)] > steps)
            idx[static_cast<size_t>(k++)] = 0;
        if (k >= dim)
            return;
    }
}

inline bool contains(const GlobalState* s, const double* point)
{
    return zone_containsRealPoint(point, s->zone->raw(), static_cast<uint32_t>(s->zone->dim));
}

}  // namespace normtest

#endif
