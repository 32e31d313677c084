#include "engine/lists/sortingfilter.h"

#include "engine/stages/propertykeys.h"
#include "foundation/scopeguard.h"
#include "model/pooledstate.h"

void SortingFilter::setProperty(const char* name, void* value)
{
    if (name == PropertyKey::PRUNING)
        key = reinterpret_cast<CostFunction>(value);
}

bool SortingFilter::push(GlobalState* state)
{
    // Held before its cost is taken and its node made: the push takes the
    // state whole, and the buffer has it only once the node exists.
    PooledState held(state);
    // Without a cost function every state has cost 0: they leave in the
    // reverse of their arrival.
    buffer.emplace(key != nullptr ? key(state) : 0, state);
    held.take();
    return true;
}

bool SortingFilter::beforePush(GlobalState*)
{
    return true;
}

bool SortingFilter::afterPush(bool accepted)
{
    // Taken out first: a push below may enter this stage again.
    std::multimap<int, GlobalState*> pending;
    pending.swap(buffer);
    auto it = pending.rbegin();
    // On an error the states not yet passed on go back to the pool; the one
    // being pushed is the output's.
    ScopeGuard unpushed([&pending, &it] {
        for (++it; it != pending.rend(); ++it)
            it->second->release();
    });
    for (; it != pending.rend(); ++it)
        output->push(it->second);
    unpushed.dismiss();
    return accepted;
}

SortingFilter* createSortingFilter()
{
    return new SortingFilter();
}
