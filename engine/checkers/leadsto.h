// The leads-to check p --> q.  LeadsToChecker feeds every state where p
// holds, found by the checker's kept reachability search (not owned), to a
// liveness search for a run from it along which q never holds.  EXPRESSION
// is the pair (p, q) as an OrExpr; every other key goes to both searches.
#ifndef ENGINE_CHECKERS_LEADSTO_H
#define ENGINE_CHECKERS_LEADSTO_H

#include "engine/checkers/filterconfiguration.h"
#include "engine/checkers/liveness.h"
#include "engine/checkers/reachability.h"
#include "engine/stages/resultsinks.h"
#include "foundation/pipeline.h"
#include "model/state.h"

// Searches a counter-example of p --> q: the reachability search passes
// every state where p holds to a liveness search for a run from it along
// which q never holds.  The reachability search is the model checker's and
// is not owned.
class LeadsToChecker : public pipeline::CompoundFilter<GlobalState, TraceHandlePair>
{
public:
    LeadsToChecker(ReachabilityFilter* reach, FilterConfiguration* configuration);
    ~LeadsToChecker() override;
    LeadsToChecker(const LeadsToChecker&) = delete;
    LeadsToChecker& operator=(const LeadsToChecker&) = delete;

    // EXPRESSION is the pair (p, q) as an OrExpr.
    void setProperty(const char* key, void* value) override;
    void start() override;
    void finish() override;
    bool push(GlobalState* initial) override;

private:
    ReachabilityFilter* reach;
    LivenessChecker* liveness;
    TCTLHandle premise;
    TCTLHandle negatedGoal;
};

LeadsToChecker* createLeadsToChecker(ReachabilityFilter* reach, FilterConfiguration* configuration);

#endif
