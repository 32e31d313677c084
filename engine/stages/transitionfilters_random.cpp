#include <exception>

#include "engine/lists/random.h"
#include "engine/stages/transitionfilters.h"
#include "foundation/scopeguard.h"
#include "model/pooledstate.h"

namespace {

// i from 1 to n - 1 exchanges entries i and (next number mod i): every entry
// leaves its place, the result is one cycle.
template <class T>
void shuffleCyclic(std::vector<T>& items)
{
    for (size_t i = 1; i < items.size(); ++i) {
        const size_t j = static_cast<uint32_t>(engine_random::next()) % static_cast<uint32_t>(i);
        std::swap(items[i], items[j]);
    }
}

// Pushes every pair in order; on an error the pairs not yet pushed go back
// to the pool.
void pushAll(pipeline::Sink<SuccessorPair>* output, std::vector<SuccessorPair>& pairs)
{
    size_t k = 0;
    // The pair being pushed is the output's, also when the push raises.
    ScopeGuard unpushed([&pairs, &k] {
        for (++k; k < pairs.size(); ++k)
            pairs[k].state->release();
    });
    for (; k < pairs.size(); ++k) {
        SuccessorPair pair = pairs[k];
        output->push(&pair);
    }
    unpushed.dismiss();
}

}  // namespace

void RandomTransitionFilter::select(PooledState held)
{
    GlobalState* const s = held.get();
    Frame& frame = frames.front();
    if (frame.empty())
        return;
    ScratchStack<std::vector<SuccessorPair>>::Lease lease(pairStack);
    std::vector<SuccessorPair>& pairs = lease.get();
    pairs.clear();
    pairs.reserve(frame.size());
    // Reserved: no push_back below raises, only a clone may.
    pairs.push_back(SuccessorPair{held.take(), frame[0].getEdges()});
    // On an error the state and the clones made so far go back to the pool.
    ScopeGuard made([&pairs] {
        for (SuccessorPair& pair : pairs)
            pair.state->release();
    });
    for (size_t k = 1; k < frame.size(); ++k)
        pairs.push_back(SuccessorPair{s->clone(), frame[k].getEdges()});
    made.dismiss();
    shuffleCyclic(pairs);
    pushAll(output, pairs);
}

void RandomPriorityTransitionFilter::pass(PooledState held, const Transition* const* edges)
{
    // Room first, then the state: when the list cannot grow, held has it.
    survivors.emplace_back(held.get(), edges);
    held.take();
}

void RandomPriorityTransitionFilter::select(PooledState held)
{
    // A push further down may enter this stage again: keep this state's
    // survivors apart from those of an outer push.
    std::vector<std::pair<GlobalState*, const Transition* const*>> outer;
    outer.swap(survivors);
    // On an error this state's survivors go back to the pool and the outer
    // push's come back.
    ScopeGuard unselected([this, &outer] {
        for (auto& survivor : survivors)
            survivor.first->release();
        survivors.swap(outer);
    });
    PriorityTransitionFilter::select(std::move(held));
    std::vector<SuccessorPair> pairs;
    pairs.reserve(survivors.size());
    for (auto& survivor : survivors)
        pairs.push_back(SuccessorPair{survivor.first, survivor.second});
    unselected.dismiss();
    survivors.swap(outer);
    shuffleCyclic(pairs);
    pushAll(output, pairs);
}

pipeline::Connectable* createRandomTransitionFilter()
{
    return new RandomTransitionFilter();
}
