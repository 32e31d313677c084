#ifndef ENGINE_REDUCTION_H
#define ENGINE_REDUCTION_H

#include <cstdint>

// The process-wide state-space reduction of the current checker (0 none,
// 1 conservative, 2 aggressive); the checker sets it when it is built, the
// stages that decide which states are stored read it.
extern int32_t reductionOption;

#endif
