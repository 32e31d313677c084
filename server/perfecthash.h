// The lookup shared by the command table (commands.cpp) and the option
// table (options.cpp): perfectHashLookup over a fixed array of entries that
// each carry a name, with no allocation and at most one name comparison.
// Header only.
#ifndef SERVER_PERFECTHASH_H
#define SERVER_PERFECTHASH_H

#include <cstddef>
#include <cstring>

// Lookup in a perfect-hash table of named entries: words outside the length
// range are not found; the slot is the length plus `value` of the character
// at `index`; the word is found when it equals the name in that slot.
template <typename Entry, std::size_t Slots, typename Value>
const Entry* perfectHashLookup(const Entry (&table)[Slots], const char* word, std::size_t length, std::size_t minLength,
                               std::size_t maxLength, std::size_t index, Value value)
{
    if (length < minLength || length > maxLength)
        return nullptr;
    std::size_t slot = length + value(static_cast<unsigned char>(word[index]));
    if (slot >= Slots)
        return nullptr;
    const Entry& entry = table[slot];
    if (std::strlen(entry.name) != length || std::memcmp(entry.name, word, length) != 0)
        return nullptr;
    return &entry;
}

#endif
