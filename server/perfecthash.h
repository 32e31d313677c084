// The lookup shared by the command table (commands.cpp) and the option
// table (options.cpp): perfectHashLookup over a fixed array of entries that
// each carry a name, with no allocation and at most one name comparison,
// and perfectHashPlaced, which each table's static_assert runs over it at
// compile time.  Header only.
#ifndef SERVER_PERFECTHASH_H
#define SERVER_PERFECTHASH_H

#include <cstddef>
#include <cstring>
#include <string>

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

// True when `index` is below `minLength` (perfectHashLookup reads that
// character of every word it hashes) and every entry with a name is in the
// slot perfectHashLookup computes for that name: its length is in range and
// the length plus `value` of its character at `index` is the entry's own
// slot.  A key placed by hand in another key's slot, a value function that
// sends a key elsewhere, or constants that disagree with each other fail the
// table's static_assert instead of leaving the key unknown.
template <typename Entry, std::size_t Slots, typename Value>
constexpr bool perfectHashPlaced(const Entry (&table)[Slots], std::size_t minLength, std::size_t maxLength,
                                 std::size_t index, Value value)
{
    if (index >= minLength)
        return false;
    for (std::size_t slot = 0; slot < Slots; ++slot) {
        const std::size_t length = std::char_traits<char>::length(table[slot].name);
        if (length == 0)
            continue;
        if (length < minLength || length > maxLength)
            return false;
        if (length + value(static_cast<unsigned char>(table[slot].name[index])) != slot)
            return false;
    }
    return true;
}

#endif
