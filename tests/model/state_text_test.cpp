/*
 * Checks the text a state writes, in full and minimal form, and the packed zone form, by reading
 * each back. The fixture adds the time clock after the base setup. read parses one location index
 * per process and a '.', then zone entries of row, column and written bound, each closed by '.', a
 * '.' that ends the zone, one line per integer and a last '.'. The round trips compare the read
 * state with the written one and require the rewritten text to be the same string.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "foundation/allocator.h"
#include "model/region.h"
#include "model/state.h"
#include "model_fixture.h"
#include "zones/bounds.h"
#include "zones/dbm.h"

namespace {

// The fixture's clocks x and y, and the time clock as clock 3.
class StateTextTest : public SystemTest
{
protected:
    void SetUp() override
    {
        SystemTest::SetUp();
        // With the time clock the states' zones have dimension 4, as the release of clock 3 in the
        // round trip shows, yet the texts hold only 3 by 3 entries.
        ClockInfo::tauClock = ClockInfo::addClock("#tau");
    }

    // Reads a state text back into a fresh state: the zone starts as every
    // clock >= 0, takes the written bounds and is closed.
    GlobalState* read(const std::string& text)
    {
        std::istringstream in(text);
        GlobalState* s = system->getInitialState();
        std::string line;
        for (int p = 0; p < s->processCount; ++p) {
            std::getline(in, line);
            s->setLocation(p, system->getProcess(p)->locations[static_cast<size_t>(std::stoi(line))]);
        }
        std::getline(in, line);
        EXPECT_EQ(line, ".");
        zone_init(s->zone->raw(), static_cast<uint32_t>(s->zone->dim));
        for (;;) {
            std::getline(in, line);
            if (line == ".")
                break;
            const int i = std::stoi(line);
            std::getline(in, line);
            const int j = std::stoi(line);
            std::getline(in, line);
            // The text holds the raw bound with its low bit flipped: a written 0 becomes raw 1, x
            // <= 0, and a written 15 becomes raw 14, x < 7.
            s->zone->at(i, j) = std::stoi(line) ^ 1;
            std::getline(in, line);
            EXPECT_EQ(line, ".");
        }
        // The minimal form leaves out entries that closure implies, so the zone is complete only
        // after closing, and it must not come out empty.
        EXPECT_TRUE(zone_close(s->zone->raw(), static_cast<uint32_t>(s->zone->dim)));
        for (int v = 0; v < s->integers->getCount(); ++v) {
            std::getline(in, line);
            s->getIntegers()[v] = std::stoi(line);
        }
        std::getline(in, line);
        EXPECT_EQ(line, ".");
        // Nothing may follow the last '.'.
        EXPECT_FALSE(std::getline(in, line));
        return s;
    }
    static std::string text(const GlobalState* s, bool minimal)
    {
        std::ostringstream out;
        s->write(out, minimal);
        return out.str();
    }
};

TEST_F(StateTextTest, FullAndMinimalFormsOfTheInitialState)
{
    GlobalState* s = system->getInitialState();
    // One process at location 0, then every entry of the 3 by 3 point zone as a non-strict 0
    // bound, which is written 0.
    std::string full = "0\n.\n";
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            full += std::to_string(i) + "\n" + std::to_string(j) + "\n0\n.\n";
    full += ".\n3\n-2\n.\n";
    EXPECT_EQ(text(s, false), full);
    // The minimal form keeps only 0-1, 1-2 and 2-0: that cycle of zero bounds gives back the other
    // six entries once closed.
    EXPECT_EQ(text(s, true), "0\n.\n0\n1\n0\n.\n1\n2\n0\n.\n2\n0\n0\n.\n.\n3\n-2\n.\n");
    s->release();
}

TEST_F(StateTextTest, TextsRoundTrip)
{
    GlobalState* s = system->getInitialState();
    s->setLocation(0, process->locations[1]);
    s->getIntegers()[1] = 4;
    s->delay();
    ASSERT_TRUE(region::constrain(s->zone, 1, 0, 7, true));
    s->setClock(2, 0);
    s->delay();
    ASSERT_TRUE(region::constrain(s->zone, 1, 2, 3, false));
    ASSERT_TRUE(region::constrain(s->zone, 0, 1, -1, true));
    ASSERT_TRUE(region::constrain(s->zone, 1, 0, 7, true));
    // The time clock is not part of the text.
    GlobalState* expected = s->clone();
    // read leaves the time clock bound only by clock >= 0, so the expected state has clock 3
    // released in its zone.
    zone_releaseClock(expected->zone->raw(), 4, 3);
    for (bool minimal : {false, true}) {
        const std::string written = text(s, minimal);
        GlobalState* back = read(written);
        EXPECT_TRUE(back->equals(expected)) << written;
        // Writing the read state again gives the same string, so each form of a zone is fixed.
        EXPECT_EQ(text(back, minimal), written);
        back->release();
    }
    expected->release();
    // Strict bounds travel with the low bit inverted: x < 7 is written 15.
    EXPECT_NE(text(s, false).find("1\n0\n15\n.\n"), std::string::npos);
    s->release();
}

TEST_F(StateTextTest, PackedZonesRoundTrip)
{
    GlobalState* s = system->getInitialState();
    s->delay();
    ASSERT_TRUE(region::constrain(s->zone, 1, 0, 7, true));
    for (bool minimal : {false, true}) {
        uint32_t* packed = region::pack(s->zone, minimal, true, nullptr, util_newWords, util_deleteWords, 0);
        Zone* z = region::allocate(s->zone->dim, false);
        region::unpack(z, packed);
        EXPECT_TRUE(region::equals(z, s->zone));
        EXPECT_EQ(region::relationToPacked(s->zone, packed, z->raw()), ZoneRelation::Equal);
        region::free(z);
        // The packed words are freed with the same delete function that pack was given.
        util_deleteWords(reinterpret_cast<int32_t*>(packed), 0, nullptr);
    }
    s->release();
}

}  // namespace
