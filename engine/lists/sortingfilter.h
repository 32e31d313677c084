// The sorting stage of the reachability search (with the SORT key): it
// holds back the successors of one explored state and passes them on in
// decreasing PRUNING cost (every cost 0 without a function; among equal
// costs the latest first) once the generation is done, which it learns by
// observing the ObservableFilter at the input of the transition stage.
// States not yet passed on when a push throws go back to the pool.
#ifndef ENGINE_LISTS_SORTINGFILTER_H
#define ENGINE_LISTS_SORTINGFILTER_H

#include <map>

#include "foundation/pipeline.h"
#include "model/state.h"

// Holds back the successors of one explored state and passes them on, once
// the whole generation is done, in decreasing order of a cost function
// (among equal costs the latest first).  It observes the filter at the input
// of the generation to learn when that is.
class SortingFilter : public pipeline::AbstractFilter<GlobalState, GlobalState>,
                      public pipeline::ObservableFilter<GlobalState>::Observer
{
public:
    SortingFilter() = default;
    ~SortingFilter() override = default;
    SortingFilter(const SortingFilter&) = delete;
    SortingFilter& operator=(const SortingFilter&) = delete;

    void setProperty(const char* key, void* value) override;
    bool push(GlobalState* state) override;
    bool beforePush(GlobalState* state) override;
    bool afterPush(bool accepted) override;

    size_t buffered() const { return buffer.size(); }

private:
    std::multimap<int, GlobalState*> buffer;
    CostFunction key = nullptr;
};

SortingFilter* createSortingFilter();

#endif
