/*
 * Handles the option commands. setOptions reads key-and-value lines until ".", finds each key in a
 * perfect-hash table that is checked at compile time, and stores the parsed value in the server's
 * globals. Each store first compares with the current value, so only a real change runs the
 * value's check and drops the checker. An invalid value raises ProtocolError before anything is
 * changed. version and getOptionsInfo write fixed replies.
 */
#include <cstring>
#include <ostream>
#include <string>

#include "model/errors.h"
#include "server/globals.h"
#include "server/lineio.h"
#include "server/perfecthash.h"
#include "server/options.h"

namespace {

// Perfect hash over the keys: keys of shortestKey to longestKey characters,
// at the slot of their length plus a value of the character at
// hashedPosition (the first).
constexpr std::size_t shortestKey = 5;
constexpr std::size_t longestKey = 14;
constexpr std::size_t hashedPosition = 0;

// There are 25 slots, so the highest key slot is the last one: "normalise" has 9 characters and
// 'n' is worth 15, so it sits in slot 24, and "reuse" is 5 plus 0 for 'r', so it sits in slot 5.
// An empty name never matches, because a looked-up word has at least shortestKey characters, so
// the type stored in those slots is never read.
constexpr OptionEntry optionSlots[25] = {
    {"", OptionOrder},
    {"", OptionOrder},
    {"", OptionOrder},
    {"", OptionOrder},
    {"", OptionOrder},
    {"reuse", OptionReuse},
    {"", OptionOrder},
    {"", OptionOrder},
    {"", OptionOrder},
    {"reduction", OptionReduction},
    {"zoneFormat", OptionZoneFormat},
    {"", OptionOrder},
    {"", OptionOrder},
    {"", OptionOrder},
    {"representation", OptionRepresentation},
    {"trace", OptionTrace},
    {"", OptionOrder},
    {"", OptionOrder},
    {"", OptionOrder},
    {"storeFlag", OptionStoreFlag},
    {"order", OptionOrder},
    {"", OptionOrder},
    {"", OptionOrder},
    {"", OptionOrder},
    {"normalise", OptionNormalise},
};

// Any other first character is worth 25, and with a length of at least 5 that lands past the last
// slot, so lookup rejects the word without comparing names.
constexpr unsigned firstCharacterValue(unsigned char c)
{
    switch (c) {
    case 'r':
    case 'z':
        return 0;
    case 's':
    case 't':
        return 10;
    case 'n':
    case 'o':
        return 15;
    default:
        return 25;
    }
}

static_assert(perfectHashPlaced(optionSlots, shortestKey, longestKey, hashedPosition, firstCharacterValue),
              "every key of optionSlots is in the slot lookupOption computes for it");

// Stores `value` in `slot` unless it is already there; a change drops the
// checker.  `check` runs only for a changed value.
template <typename T, typename Check>
void storeOption(T& slot, T value, Check check)
{
    // Because the comparison comes first, resending the current value neither checks it nor drops
    // the checker.
    if (slot == value)
        return;
    // The check runs before the reset and the store, so a refused value leaves both the checker
    // and the option as they were.
    check(value);
    resetChecker();
    slot = value;
}

void noCheck(int32_t) {}

// A key whose OptionType has no case here would do nothing: a missing case
// fails the build in every configuration.
#pragma GCC diagnostic push
#pragma GCC diagnostic error "-Wswitch"
void applyOption(const OptionEntry& option, std::string_view value)
{
    switch (option.type) {
    case OptionOrder: {
        int32_t v = parseInteger(value);
        // Any order other than 1 or 2 is stored as 0 instead of being refused.
        storeOption(checkerOptions.order, v == 1 || v == 2 ? v : 0, noCheck);
        break;
    }
    case OptionReduction:
        storeOption(checkerOptions.reduction, parseInteger(value), [](int32_t v) {
            if (v < 0 || v > 2)
                throw ProtocolError("Invalid reduction");
        });
        break;
    case OptionRepresentation:
        storeOption(checkerOptions.representation, parseInteger(value), noCheck);
        break;
    case OptionReuse: {
        uint8_t v = parseBoolean(value) ? 1 : 0;
        storeOption(checkerOptions.reuse, v, [](uint8_t) {});
        break;
    }
    case OptionTrace: {
        int32_t v = parseInteger(value);
        // The range is checked before storeOption, so an out-of-range trace is refused even when
        // storeOption would skip it.
        if (v < 0 || v > 3)
            throw ProtocolError("Invalid setting for trace option");
        storeOption(checkerOptions.trace, v, noCheck);
        break;
    }
    case OptionNormalise:
        storeOption(normaliseFlag, parseBoolean(value), [](bool) {});
        break;
    case OptionZoneFormat:
        storeOption(zoneFormat, parseInteger(value), [](int32_t v) {
            if (v < 0 || v > 1)
                throw ProtocolError("Invalid zone format");
        });
        break;
    case OptionStoreFlag:
        storeOption(storeFlag, parseBoolean(value), [](bool) {});
        break;
    }
}
#pragma GCC diagnostic pop

}  // namespace

// A word shorter than 5 or longer than 14 characters gives null, and so does a hashed slot past
// the table. Otherwise a single name comparison decides; for example "trace" is 5 plus 10 for 't',
// so it is compared with slot 15.
const OptionEntry* lookupOption(const char* word, std::size_t length)
{
    return perfectHashLookup(optionSlots, word, length, shortestKey, longestKey, hashedPosition, firstCharacterValue);
}

void handleVersion()
{
    serverOutput() << "ok\n"
                   << "VORLAK version "
                   << "3.5.2"
                   << ", "
                   << "Dec"
                   << " "
                   << "2004"
                   << " -- server."
                   << "\n.\n";
}

void handleSetOptions()
{
    expectRequest(RequestPart::OptionLines);
    for (;;) {
        const std::string_view line = readRequestLine();
        if (line == ".")
            break;
        // A NUL byte before the value leaves no option name to read.
        const std::size_t nul = line.find('\0');
        // The key runs up to the first space. A line with no space, or with only spaces after the
        // key, is refused, and extra spaces between the key and the value are skipped.
        std::size_t keyEnd = line.find(' ');
        if (nul != std::string_view::npos && (keyEnd == std::string_view::npos || nul < keyEnd))
            throw ProtocolError("Syntax error");
        if (keyEnd == std::string_view::npos)
            throw ProtocolError("Syntax error");
        std::size_t valueStart = line.find_first_not_of(' ', keyEnd);
        if (valueStart == std::string_view::npos)
            throw ProtocolError("Syntax error");
        // An unknown key is ignored only when the line has no NUL byte; this includes the empty
        // key left by a leading space. A NUL inside the value of a known key is passed on with the
        // value.
        const OptionEntry* option = lookupOption(line.data(), keyEnd);
        if (option != nullptr)
            applyOption(*option, line.substr(valueStart));
        else if (nul != std::string_view::npos)
            throw ProtocolError("Syntax error");
    }
    // The option lines are marked as read only after the closing "." and before "ok" is written,
    // so a line refused above ends the request before this point.
    requestPartRead(RequestPart::OptionLines);
    serverOutput() << "ok\n.\n";
}

const char* const optionsDescription =
    "<?xml version='1.0' encoding='UTF-8'?>"
    "<server>"
    "<option name='order' type='choice' default='0' display='Search Order'>"
    "<choice name='0' display='Breadth First'/>"
    "<choice name='1' display='Depth First'/>"
    "<choice name='2' display='Random Depth First'/>"
    "</option>"
    "<option name='reduction' type='choice' default='1' display='State Space Reduction'>"
    "<choice name='0' display='None'/>"
    "<choice name='1' display='Conservative'/>"
    "<choice name='2' display='Aggressive'/>"
    "</option>"
    "<option name='representation' type='choice' default='0' display='State Space Representation'>"
    "<choice name='0' display='DBM'/>"
    "<choice name='1' display='Compact Data Structure'/>"
    "<choice name='2' display='Under Approximation'/>"
    "<choice name='3' display='Over Approximation'/>"
    "</option>"
    "<option name='trace' type='choice' default='0' display='Diagnostic Trace'>"
    "<choice name='0' display='None'/>"
    "<choice name='1' display='Some'/>"
    "<choice name='2' display='Shortest'/>"
    "<choice name='3' display='Fastest'/>"
    "<choice name='4' display='Best'/>"
    "</option>"
    "<option name='reuse' type='boolean' default='1' display='Reuse'/>"
    "</server>";

void handleGetOptionsInfo()
{
    serverOutput() << "ok\n" << optionsDescription << "\n.\n";
}
