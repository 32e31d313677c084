#ifndef TESTS_MODEL_TABLERESET_H
#define TESTS_MODEL_TABLERESET_H

#include "model/tables.h"

// Empties the process-wide clock, channel and variable tables, so that a
// model compiles into clean tables.
inline void clearModelTables()
{
    ClockInfo::clear();
    ClockInfo::tauClock = -1;
    ChannelInfo::clear();
    VariableInfo::integers().clear();
    VariableInfo::metas().clear();
}

#endif
