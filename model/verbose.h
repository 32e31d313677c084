// The process-wide verbose flag (defined in system.cpp): the checker sets it
// from its options; guards, invariants, synchronisations and the engine's
// stages then report on standard error the evaluation errors they swallow.
#ifndef MODEL_VERBOSE_H
#define MODEL_VERBOSE_H

extern bool modelVerbose;

#endif
