#ifndef MODEL_VERBOSE_H
#define MODEL_VERBOSE_H

// The process-wide verbose flag: the checker sets it; guards, invariants and
// the engine's stages then report evaluation errors on standard error.
extern bool modelVerbose;

#endif
