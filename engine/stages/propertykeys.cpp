/*
 * Defines the shared pipeline property keys and the stage registry names that the header declares.
 * Each PropertyKey constant points into one array of texts, so a key is identified by that
 * address; each StageName is its own literal and is matched by its spelling.
 */
#include "engine/stages/propertykeys.h"

namespace PropertyKey {
// One array so the keys are laid out in their order.
namespace {
// Receivers compare key pointers, not text, so a key's identity is the address of its element
// here; two keys with equal text would still be distinct keys.
const char* const texts[] = {
    "old-zentrova:SYSTEM",     "old-zentrova:PASSEDLISTFACTORY",
    "old-zentrova:PASSEDLIST", "old-zentrova:PWLISTFACTORY",
    "old-zentrova:PWLIST",     "old-zentrova:EXPRESSION_INFO",
    "old-zentrova:TRACESTORE", "old-zentrova:STOP",
    "old-zentrova:SILENT",     "old-zentrova:REUSE",
    "old-zentrova:EXPRESSION", "old-zentrova:MINCOST",
    "old-zentrova:JOB",        "old-zentrova:INFCOST",
    "old-zentrova:SUPCOST",    "old-zentrova:PRUNING",
    "old-zentrova:REMAINING",  "old-zentrova:SORT",
    "old-zentrova:REDUCE",     "old-zentrova:PASSEDSIZE",
    "old-zentrova:RANDOMISE",  "old-zentrova:PRIORITYFUNCTION",
};
}  // namespace

// Each index must match the position of its text in the array above, so appending a key means
// adding its text at the end and using the next index.
const char* const SYSTEM = texts[0];
const char* const PASSEDLISTFACTORY = texts[1];
const char* const PASSEDLIST = texts[2];
const char* const PWLISTFACTORY = texts[3];
const char* const PWLIST = texts[4];
const char* const EXPRESSION_INFO = texts[5];
const char* const TRACESTORE = texts[6];
const char* const STOP = texts[7];
const char* const SILENT = texts[8];
const char* const REUSE = texts[9];
const char* const EXPRESSION = texts[10];
const char* const MINCOST = texts[11];
const char* const JOB = texts[12];
const char* const INFCOST = texts[13];
const char* const SUPCOST = texts[14];
const char* const PRUNING = texts[15];
const char* const REMAINING = texts[16];
const char* const SORT = texts[17];
const char* const REDUCE = texts[18];
const char* const PASSEDSIZE = texts[19];
const char* const RANDOMISE = texts[20];
// The last index is 21 for the array's 22 texts; a new key's index must stay below the array's
// length.
const char* const PRIORITYFUNCTION = texts[21];
}  // namespace PropertyKey

namespace StageName {
// Stage names are looked up as text, so changing a spelling here changes which registry entry a
// lookup finds.
const char* const normalisation = "normalisation-filter";
const char* const differenceNormalisation = "difference-normalisation-filter";
const char* const localNormalisation = "local-normalisation-filter";
const char* const luLocalNormalisation = "lu-local-normalisation-filter";
const char* const deallocation = "deallocation-sink";
const char* const delay = "delay-filter";
const char* const successor = "successor-filter";
const char* const newSuccessor = "new-successor-filter";
const char* const randomTransition = "random-transition-filter";
const char* const newTransition = "new-transition-filter";
const char* const tracestore = "tracestore-filter";
const char* const progress = "progress-filter";
const char* const clockReduction = "clock-reduction-filter";
}  // namespace StageName
