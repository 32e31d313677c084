#!/usr/bin/env python3
"""Re-derives a perfect hash for the option table (server/options.cpp) or the
command table (server/commands.cpp) after a key is added.

    python3 docs/perfecthash.py order reduction representation reuse trace \
        normalise zoneFormat storeFlag NEWKEY

The lookup (server/perfecthash.h) takes slot = length + value(word[index]).
This finds the character position `index` and a value per character that
give every key its own slot in the smallest table, and prints what to paste:
the table's size and each key's slot, the value function, and the three
constants beside the table (shortest and longest key, hashed position) that
perfectHashLookup and the table's static_assert take.
"""
import sys


def place(lengths):
    """First fit, the characters with the most keys first: each character
    takes the least value whose slots are all free (one past the highest
    used slot always is), so no search is needed."""
    used, values = set(), {}
    for c in sorted(lengths, key=lambda c: (-len(lengths[c]), c)):
        v = 0
        while {n + v for n in lengths[c]} & used:
            v += 1
        used |= {n + v for n in lengths[c]}
        values[c] = v
    return values


def derive(keys):
    best = None
    for index in range(min(map(len, keys))):
        lengths = {}
        for k in keys:
            lengths.setdefault(k[index], []).append(len(k))
        # Two keys of one length with one character here cannot be told apart.
        if any(len(set(n)) != len(n) for n in lengths.values()):
            continue
        values = place(lengths)
        size = max(len(k) + values[k[index]] for k in keys) + 1
        if best is None or size < best[0]:
            best = (size, index, values)
    return best


def main(keys):
    if len(set(keys)) != len(keys) or not keys:
        sys.exit("give each key once")
    best = derive(keys)
    if best is None:
        sys.exit("no single character position separates these keys")
    size, index, values = best
    shortest, longest = min(map(len, keys)), max(map(len, keys))
    # Any other character sends every word past the end of the table.
    default = size - shortest
    slots = {len(k) + values[k[index]]: k for k in keys}
    print(f"table: {size} entries; every slot not listed holds the empty name")
    for slot in range(size):
        if slot in slots:
            print(f"  slot {slot}: \"{slots[slot]}\"")
    print(f"\nvalue of the character at index {index}:")
    print("    switch (c) {")
    for value in sorted(set(values.values())):
        for c in sorted(ch for ch, v in values.items() if v == value):
            print(f"    case '{c}':")
        print(f"        return {value};")
    print(f"    default:\n        return {default};\n    }}")
    print(f"\nconstants: shortest {shortest}, longest {longest}, hashed position {index}")


if __name__ == "__main__":
    main(sys.argv[1:])
