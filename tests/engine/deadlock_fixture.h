#ifndef TESTS_ENGINE_DEADLOCK_FIXTURE_H
#define TESTS_ENGINE_DEADLOCK_FIXTURE_H

#include "diagrams/cdd.h"
#include "engine/stages/deadlock.h"
#include "norm_fixture.h"

namespace normtest {

// A hand-built system with the deadlock predicate over it.  The test starts
// the diagram package for its clocks; the fixture drops the predicate before
// it stops the package, since the predicate holds diagrams.
class DeadlockPredicateTest : public HandBuilt
{
protected:
    // Call after finishSystem.
    void makePredicate() { predicate = TCTLHandle(new CDDDeadlockExpr(system)); }

    void TearDown() override
    {
        predicate.reset();
        dd_stopPackage();
        HandBuilt::TearDown();
    }

    TCTLHandle predicate;
};

}  // namespace normtest

#endif
