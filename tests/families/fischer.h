#ifndef TESTS_FAMILIES_FISCHER_H
#define TESTS_FAMILIES_FISCHER_H

#include <string>

#include "families/instances.h"

namespace families {
// Fischer's mutual exclusion protocol for n processes P1..Pn, each with its
// own clock x and the shared id.  A process that saw id == 0 writes its own
// id within K time units (invariant of req) and enters cs only when more than
// K units later the id is still its own.  The timing fault lets it enter
// after exactly K units: a process that writes at that very moment no longer
// stops it, and two processes can be in cs.  Locations: A (initial), req,
// wait, cs.
inline std::string fischerModel(int n, bool faulty = false)
{
    const std::string enter = faulty ? "x &gt;= K" : "x &gt; K";
    std::string xml = "<?xml version=\"1.0\"?>\n<nta>\n<declaration>const int K = 2;\nint[0," + std::to_string(n) +
                      "] id = 0;</declaration>\n"
                      "<template><name>P</name><parameter>const int pid</parameter>"
                      "<declaration>clock x;</declaration>\n"
                      "<location id=\"a\"><name>A</name></location>\n"
                      "<location id=\"r\"><name>req</name><label kind=\"invariant\">x &lt;= K</label></location>\n"
                      "<location id=\"w\"><name>wait</name></location>\n"
                      "<location id=\"c\"><name>cs</name></location>\n"
                      "<init ref=\"a\"/>\n"
                      "<transition><source ref=\"a\"/><target ref=\"r\"/>"
                      "<label kind=\"guard\">id == 0</label><label kind=\"assignment\">x = 0</label></transition>\n"
                      "<transition><source ref=\"r\"/><target ref=\"w\"/>"
                      "<label kind=\"assignment\">x = 0, id = pid</label></transition>\n"
                      "<transition><source ref=\"w\"/><target ref=\"r\"/>"
                      "<label kind=\"guard\">id == 0</label><label kind=\"assignment\">x = 0</label></transition>\n"
                      "<transition><source ref=\"w\"/><target ref=\"c\"/>"
                      "<label kind=\"guard\">" +
                      enter +
                      " &amp;&amp; id == pid</label></transition>\n"
                      "<transition><source ref=\"c\"/><target ref=\"a\"/>"
                      "<label kind=\"assignment\">id = 0</label></transition>\n"
                      "</template>\n<instantiation>";
    return closeWithInstances(xml, "system", "P", "P", n, true);
}
}  // namespace families

#endif
