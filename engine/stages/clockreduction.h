// Active-clock reduction.  ActiveClockReductionFilter frees every clock
// that is reset before it is next compared in the state's current
// locations, so that states differing only in dead clocks coincide.  The
// activity sets come in start from the system and the property's bounds
// (EXPRESSION_INFO); the time clock is never freed, and before start
// nothing is.  It is the first stage of the difference normalisation, whose
// split and extrapolation ask markActive so as to leave freed clocks alone.
#ifndef ENGINE_STAGES_CLOCKREDUCTION_H
#define ENGINE_STAGES_CLOCKREDUCTION_H

#include <cstdint>
#include <set>
#include <vector>

#include "engine/stages/normalisationinfo.h"
#include "foundation/object.h"
#include "foundation/pipeline.h"

class GlobalState;
class System;

// Frees every clock that is reset before it is next compared in the state's
// current locations, so that states differing only in dead clocks coincide.
// The activity sets are computed in start from the system and the property's
// bounds current then.
class ActiveClockReductionFilter : public pipeline::AbstractFilter<GlobalState, GlobalState>
{
public:
    void setProperty(const char* key, void* value) override;
    void start() override;
    bool push(GlobalState* state) override;

    // The clocks active in a location (by global id).
    const std::set<unsigned>& activeIn(int locationId) const { return active[static_cast<size_t>(locationId)]; }

    // mark[k] := 1 for every clock k active in the state's locations (the
    // time clock included), 0 for the others; all 1 before start.
    void markActive(const GlobalState* state, std::vector<char>& mark) const;

    // Every clock with a bound in info, and both clocks of each of its
    // difference constraints.
    static void addMentionedClocks(std::set<unsigned>& set, const NormalisationInfo& info);

private:
    ObjectHandle<System> system;
    int32_t clockCount = 1;
    std::vector<std::set<unsigned>> active;
    NormalisationInfo info;
    std::vector<char> mark;  // scratch of one push
};

pipeline::Connectable* createActiveClockReductionFilter();

#endif
