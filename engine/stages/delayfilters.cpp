#include "engine/stages/delayfilters.h"

#include "engine/stages/propertykeys.h"
#include "model/pooledstate.h"

bool delayForbidden(GlobalState* s)
{
    const System* system = s->system;
    return system->hasUrgentOrCommittedLocation(s) || system->hasUrgentSyncEnabled(s);
}

namespace {

// Lets time pass in the held state first when delay is set; passes it on
// when its invariants then hold, else gives it back.  An invariant whose
// bound the zones cannot hold raises: the state stays held until passed on.
bool keepIfInvariantsHold(pipeline::Sink<GlobalState>* output, PooledState& held, bool delay)
{
    GlobalState* s = held.get();
    if (delay ? s->system->delayAndCheckInvariants(s) : s->system->checkInvariants(s))
        return output->push(held.take());
    return false;
}

}  // namespace

// ---- DelayFilter

void DelayFilter::setProperty(const char* key, void* value)
{
    if (key == PropertyKey::SYSTEM)
        system = static_cast<System*>(value);
}

bool DelayFilter::push(GlobalState* s)
{
    // Held from the start: the delay test evaluates guards too.
    PooledState held(s);
    return keepIfInvariantsHold(output, held, !delayForbidden(s));
}

// ---- PricedDelayFilter

void PricedDelayFilter::setProperty(const char* key, void* value)
{
    if (key == PropertyKey::SYSTEM) {
        system = static_cast<System*>(value);
        processCount = system ? system->getProcessCount() : 0;
    }
}

bool PricedDelayFilter::push(GlobalState* s)
{
    PooledState held(s);
    if (delayForbidden(s))
        return keepIfInvariantsHold(output, held, false);
    // Locations carry no cost-rate expression in this model, so the rate
    // is 0; the priced delay itself is not available and raises.
    s->pricedDelay();
}

// ---- factories

pipeline::Connectable* createDelayFilter()
{
    return new DelayFilter();
}

pipeline::Connectable* createPricedDelayFilter()
{
    return new PricedDelayFilter();
}
