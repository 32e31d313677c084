#ifndef TESTS_FAMILIES_TRAINGATE_H
#define TESTS_FAMILIES_TRAINGATE_H

#include <string>

#include "families/instances.h"

namespace families {
// A level crossing with n trains T1..Tn, a controller Ctl and a gate Gate.
// A train announces itself (appr), enters the crossing (In) more than 2 time
// units later and leaves (exit) at most 5 units after the announcement.  The
// controller counts the trains near or in the crossing; the first one makes
// it lower the gate at once, the last one leaving makes it raise the gate.
// The gate takes at most one unit to go down or up.  So a train in the
// crossing always finds the gate Down.  Train locations: Far, Near, In;
// gate: Up, Lowering, Down, Raising; controller: Idle and two committed ones.
inline std::string trainGateModel(int n)
{
    std::string xml = "<?xml version=\"1.0\"?>\n<nta>\n<declaration>chan appr, leave, lower, raise;\nint[0," +
                      std::to_string(n) +
                      "] count = 0;</declaration>\n"
                      "<template><name>Train</name><declaration>clock x;</declaration>\n"
                      "<location id=\"f\"><name>Far</name></location>\n"
                      "<location id=\"n\"><name>Near</name><label kind=\"invariant\">x &lt;= 5</label></location>\n"
                      "<location id=\"i\"><name>In</name><label kind=\"invariant\">x &lt;= 5</label></location>\n"
                      "<init ref=\"f\"/>\n"
                      "<transition><source ref=\"f\"/><target ref=\"n\"/>"
                      "<label kind=\"synchronisation\">appr!</label><label kind=\"assignment\">x = 0</label>"
                      "</transition>\n"
                      "<transition><source ref=\"n\"/><target ref=\"i\"/><label kind=\"guard\">x &gt; 2</label>"
                      "</transition>\n"
                      "<transition><source ref=\"i\"/><target ref=\"f\"/>"
                      "<label kind=\"synchronisation\">leave!</label></transition>\n"
                      "</template>\n"
                      "<template><name>Controller</name>\n"
                      "<location id=\"i\"><name>Idle</name></location>\n"
                      "<location id=\"l\"><name>ToLower</name><committed/></location>\n"
                      "<location id=\"r\"><name>ToRaise</name><committed/></location>\n"
                      "<init ref=\"i\"/>\n"
                      "<transition><source ref=\"i\"/><target ref=\"l\"/><label kind=\"guard\">count == 0</label>"
                      "<label kind=\"synchronisation\">appr?</label><label kind=\"assignment\">count = 1</label>"
                      "</transition>\n"
                      "<transition><source ref=\"i\"/><target ref=\"i\"/><label kind=\"guard\">count &gt; 0</label>"
                      "<label kind=\"synchronisation\">appr?</label><label kind=\"assignment\">count = count + 1"
                      "</label></transition>\n"
                      "<transition><source ref=\"l\"/><target ref=\"i\"/>"
                      "<label kind=\"synchronisation\">lower!</label></transition>\n"
                      "<transition><source ref=\"i\"/><target ref=\"r\"/><label kind=\"guard\">count == 1</label>"
                      "<label kind=\"synchronisation\">leave?</label><label kind=\"assignment\">count = 0</label>"
                      "</transition>\n"
                      "<transition><source ref=\"i\"/><target ref=\"i\"/><label kind=\"guard\">count &gt; 1</label>"
                      "<label kind=\"synchronisation\">leave?</label><label kind=\"assignment\">count = count - 1"
                      "</label></transition>\n"
                      "<transition><source ref=\"r\"/><target ref=\"i\"/>"
                      "<label kind=\"synchronisation\">raise!</label></transition>\n"
                      "</template>\n"
                      "<template><name>GateT</name><declaration>clock z;</declaration>\n"
                      "<location id=\"u\"><name>Up</name></location>\n"
                      "<location id=\"l\"><name>Lowering</name><label kind=\"invariant\">z &lt;= 1</label></location>\n"
                      "<location id=\"d\"><name>Down</name></location>\n"
                      "<location id=\"r\"><name>Raising</name><label kind=\"invariant\">z &lt;= 1</label></location>\n"
                      "<init ref=\"u\"/>\n"
                      "<transition><source ref=\"u\"/><target ref=\"l\"/>"
                      "<label kind=\"synchronisation\">lower?</label><label kind=\"assignment\">z = 0</label>"
                      "</transition>\n"
                      "<transition><source ref=\"r\"/><target ref=\"l\"/>"
                      "<label kind=\"synchronisation\">lower?</label><label kind=\"assignment\">z = 0</label>"
                      "</transition>\n"
                      "<transition><source ref=\"l\"/><target ref=\"d\"/></transition>\n"
                      "<transition><source ref=\"d\"/><target ref=\"r\"/>"
                      "<label kind=\"synchronisation\">raise?</label><label kind=\"assignment\">z = 0</label>"
                      "</transition>\n"
                      "<transition><source ref=\"l\"/><target ref=\"r\"/>"
                      "<label kind=\"synchronisation\">raise?</label><label kind=\"assignment\">z = 0</label>"
                      "</transition>\n"
                      "<transition><source ref=\"r\"/><target ref=\"u\"/></transition>\n"
                      "</template>\n<instantiation>Ctl = Controller();\nGate = GateT();\n";
    return closeWithInstances(xml, "system Ctl, Gate", "T", "Train", n, false);
}
}  // namespace families

#endif
