/*
 * Checks that each of the 22 property key constants reads as a common prefix followed by its own
 * name, and that no two constants share an address.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "engine/stages/propertykeys.h"

TEST(PropertyKeys, TextsAndDistinctPointers)
{
    const char* const keys[] = {
        PropertyKey::SYSTEM,     PropertyKey::PASSEDLISTFACTORY,
        PropertyKey::PASSEDLIST, PropertyKey::PWLISTFACTORY,
        PropertyKey::PWLIST,     PropertyKey::EXPRESSION_INFO,
        PropertyKey::TRACESTORE, PropertyKey::STOP,
        PropertyKey::SILENT,     PropertyKey::REUSE,
        PropertyKey::EXPRESSION, PropertyKey::MINCOST,
        PropertyKey::JOB,        PropertyKey::INFCOST,
        PropertyKey::SUPCOST,    PropertyKey::PRUNING,
        PropertyKey::REMAINING,  PropertyKey::SORT,
        PropertyKey::REDUCE,     PropertyKey::PASSEDSIZE,
        PropertyKey::RANDOMISE,  PropertyKey::PRIORITYFUNCTION,
    };
    // Must stay in the same order as keys, since the two arrays are compared index by index.
    const char* const names[] = {
        "SYSTEM",          "PASSEDLISTFACTORY", "PASSEDLIST", "PWLISTFACTORY", "PWLIST",
        "EXPRESSION_INFO", "TRACESTORE",        "STOP",       "SILENT",        "REUSE",
        "EXPRESSION",      "MINCOST",           "JOB",        "INFCOST",       "SUPCOST",
        "PRUNING",         "REMAINING",         "SORT",       "REDUCE",        "PASSEDSIZE",
        "RANDOMISE",       "PRIORITYFUNCTION",
    };
    // A set of addresses, so two keys stored at the same place would count once and make the size
    // check fail.
    std::set<const void*> distinct;
    for (std::size_t i = 0; i < std::size(keys); ++i) {
        EXPECT_EQ(std::string(keys[i]), std::string("old-zentrova:") + names[i]);
        distinct.insert(keys[i]);
    }
    EXPECT_EQ(distinct.size(), std::size(keys));
}
