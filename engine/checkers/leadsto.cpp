/*
 * Wraps the model checker's reachability search, which it does not own, together with an owned
 * liveness search. Properties go to both searches. start chains reach into liveness into the
 * output, and push hands each initial state to reach.
 */
#include "engine/checkers/leadsto.h"

#include "engine/stages/propertykeys.h"
#include "model/errors.h"
#include "model/tctl.h"

LeadsToChecker::LeadsToChecker(ReachabilityFilter* reach, FilterConfiguration* configuration)
    : reach(reach), liveness(createLivenessChecker(configuration))
{
    members.add(liveness);
}

LeadsToChecker::~LeadsToChecker()
{
    members.deleteAll();
}

void LeadsToChecker::setProperty(const char* key, void* value)
{
    // Keys are compared by address, so only the PropertyKey constant itself matches.
    if (key == PropertyKey::EXPRESSION) {
        auto* pair = dynamic_cast<OrExpr*>(static_cast<TCTLExpression*>(value));
        if (pair == nullptr) {
            throw Bug("Leads-to needs a premise and a goal");
        }
        // Kept here: the stages may hold plain pointers to them.
        premise = pair->left;
        negatedGoal = pair->right->negate();
        reach->setProperty(key, premise.get());
        members.setPropertyAll(key, negatedGoal.get());
        return;
    }
    reach->setProperty(key, value);
    members.setPropertyAll(key, value);
}

void LeadsToChecker::start()
{
    // Wired at start, so output must be connected first.
    reach->connect(liveness);
    liveness->connect(output);
    reach->start();
    members.startAll();
}

void LeadsToChecker::finish()
{
    reach->finish();
    members.finishAll();
}

bool LeadsToChecker::push(GlobalState* initial)
{
    return reach->push(initial);
}

LeadsToChecker* createLeadsToChecker(ReachabilityFilter* reach, FilterConfiguration* configuration)
{
    return new LeadsToChecker(reach, configuration);
}
