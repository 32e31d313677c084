// The names every stage shares: PropertyKey, the keys of the key/value
// broadcast along a pipeline, compared by pointer, and StageName, the names
// of the replaceable stages in the registry (filterconfiguration.h),
// compared as text.  A key whose value is a cost function (INFCOST,
// SUPCOST, PRUNING, PRIORITYFUNCTION) carries the function pointer itself
// as the value.  Every stage, list and search of the engine uses them.
#ifndef ENGINE_STAGES_PROPERTYKEYS_H
#define ENGINE_STAGES_PROPERTYKEYS_H

// The keys of the key/value broadcast along a pipeline
// (pipeline::Connectable::setProperty).  Receivers compare the pointer with
// these constants, never the text: a key is valid only as the shared
// constant itself.
namespace PropertyKey {
extern const char* const SYSTEM;             // the compiled System
extern const char* const PASSEDLISTFACTORY;  // a PassedListFactory
extern const char* const PASSEDLIST;         // a passed list
extern const char* const PWLISTFACTORY;      // a PassedWaitingListFactory
extern const char* const PWLIST;             // a PassedWaitingList
extern const char* const EXPRESSION_INFO;    // the checker's NormalisationInfo
extern const char* const TRACESTORE;         // the checker's TraceStore
extern const char* const STOP;               // bool*: end the search loop
extern const char* const SILENT;             // bool*: leave out the progress stage
extern const char* const REUSE;              // bool*: wire the expansion branch
extern const char* const EXPRESSION;         // the property's TCTLExpression
extern const char* const MINCOST;            // int32_t*: best cost so far
extern const char* const JOB;                // the AbstractJob of the request
extern const char* const INFCOST;            // a CostFunction (or null)
extern const char* const SUPCOST;            // a CostFunction, always null
extern const char* const PRUNING;            // a CostFunction (or null)
extern const char* const REMAINING;          // unused
extern const char* const SORT;               // bool*: add the sorting stage
extern const char* const REDUCE;             // bool*: minimal-constraint zones
extern const char* const PASSEDSIZE;         // int32_t*: bit-state table size in bits
extern const char* const RANDOMISE;          // bool*: random tie-breaks
extern const char* const PRIORITYFUNCTION;   // a CostFunction used as priority
}  // namespace PropertyKey

// The names under which the stage registry keeps replaceable stages;
// compared as text.
namespace StageName {
extern const char* const normalisation;            // "normalisation-filter"
extern const char* const differenceNormalisation;  // "difference-normalisation-filter"
extern const char* const localNormalisation;       // "local-normalisation-filter"
extern const char* const luLocalNormalisation;     // "lu-local-normalisation-filter"
extern const char* const deallocation;             // "deallocation-sink"
extern const char* const delay;                    // "delay-filter"
extern const char* const successor;                // "successor-filter"
extern const char* const newSuccessor;             // "new-successor-filter"
extern const char* const randomTransition;         // "random-transition-filter"
extern const char* const newTransition;            // "new-transition-filter"
extern const char* const tracestore;               // "tracestore-filter"
extern const char* const progress;                 // "progress-filter"
extern const char* const clockReduction;           // "clock-reduction-filter"
}  // namespace StageName

#endif
