#ifndef TESTS_FAMILIES_FAMILIES_H
#define TESTS_FAMILIES_FAMILIES_H

// Generators of the classic benchmark families as XML model documents, shared
// by the tests and by the benchmark scripts (through vorlak-modelgen).  Each
// family lives in its own header beside this one.
#include "families/counters.h"
#include "families/csma.h"
#include "families/fddi.h"
#include "families/fischer.h"
#include "families/traingate.h"

#endif
