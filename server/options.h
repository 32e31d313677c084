// The option commands: "version", "setOptions" (key and value lines up to
// "."; an unknown key is ignored, an invalid value refused, and a changed
// value drops the checker) and "getOptionsInfo" (a fixed XML description).
// lookupOption finds a key in a perfect-hash table (perfecthash.h).  The
// values go into the server's globals: checkerOptions, zoneFormat and two
// flags that nothing reads.
#ifndef SERVER_OPTIONS_H
#define SERVER_OPTIONS_H

#include <cstddef>
#include <cstdint>

enum OptionType : int32_t {
    OptionOrder = 0,
    OptionReduction = 1,
    OptionRepresentation = 2,
    OptionReuse = 3,
    OptionTrace = 4,
    OptionNormalise = 5,
    OptionZoneFormat = 6,
    OptionStoreFlag = 7,
};

struct OptionEntry
{
    const char* name;
    OptionType type;
};

// The option key of exactly that text, or null.
const OptionEntry* lookupOption(const char* word, std::size_t length);

void handleVersion();
void handleSetOptions();
void handleGetOptionsInfo();

// The text of the "getOptionsInfo" description (one line, no newline).
extern const char* const optionsDescription;

#endif
