#include "engine/stages/delayfilters.h"

#include "engine/stages/propertykeys.h"
#include "model/pooledstate.h"

bool delayForbidden(GlobalState* s)
{
    const System* system = s->system;
    return system->hasUrgentOrCommittedLocation(s) || system->hasUrgentSyncEnabled(s);
}

namespace {

// Lets time pass in s first when delay is set; passes s on when its
// invariants then hold, else releases it.
bool keepIfInvariantsHold(pipeline::Sink<GlobalState>* output, GlobalState* s, bool delay = false)
{
    if (delay ? s->system->delayAndCheckInvariants(s) : s->system->checkInvariants(s))
        return output->push(s);
    s->release();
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
    return keepIfInvariantsHold(output, s, !delayForbidden(s));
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
    if (delayForbidden(s))
        return keepIfInvariantsHold(output, s);
    // Locations carry no cost-rate expression in this model, so the rate
    // is 0; the priced delay itself is not available and raises.
    PooledState held(s);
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
