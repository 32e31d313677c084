#ifndef TESTS_FAMILIES_CSMA_H
#define TESTS_FAMILIES_CSMA_H

#include <string>

#include "families/instances.h"

namespace families {
// CSMA/CD with n stations S1..Sn on one bus (process Bus), propagation delay
// SIGMA and frame length LAMBDA.  A station that begins while the bus has
// been busy for less than SIGMA collides; the bus then broadcasts cd to
// every station within SIGMA.  A station that senses the busy bus retries
// within 2 * SIGMA.  A transmitting station hears cd less than 2 * SIGMA
// after it began (broadcast receivers carry no clock guard here).  Bus locations: Idle, Active, Collision; station
// locations: Wait, Transm, Retry; clocks y (bus) and x (each station).
inline std::string csmaModel(int n)
{
    std::string xml =
        "<?xml version=\"1.0\"?>\n<nta>\n<declaration>const int LAMBDA = 808;\nconst int SIGMA = 26;\n"
        "chan begin, end, busy;\nbroadcast chan cd;</declaration>\n"
        "<template><name>BusT</name><declaration>clock y;</declaration>\n"
        "<location id=\"i\"><name>Idle</name></location>\n"
        "<location id=\"a\"><name>Active</name></location>\n"
        "<location id=\"c\"><name>Collision</name><label kind=\"invariant\">y &lt; SIGMA</label></location>\n"
        "<init ref=\"i\"/>\n"
        "<transition><source ref=\"i\"/><target ref=\"a\"/>"
        "<label kind=\"synchronisation\">begin?</label><label kind=\"assignment\">y = 0</label></transition>\n"
        "<transition><source ref=\"a\"/><target ref=\"i\"/>"
        "<label kind=\"synchronisation\">end?</label><label kind=\"assignment\">y = 0</label></transition>\n"
        "<transition><source ref=\"a\"/><target ref=\"a\"/><label kind=\"guard\">y &gt;= SIGMA</label>"
        "<label kind=\"synchronisation\">busy!</label></transition>\n"
        "<transition><source ref=\"a\"/><target ref=\"c\"/><label kind=\"guard\">y &lt; SIGMA</label>"
        "<label kind=\"synchronisation\">begin?</label><label kind=\"assignment\">y = 0</label></transition>\n"
        "<transition><source ref=\"c\"/><target ref=\"i\"/>"
        "<label kind=\"synchronisation\">cd!</label><label kind=\"assignment\">y = 0</label></transition>\n"
        "</template>\n"
        "<template><name>Station</name><declaration>clock x;</declaration>\n"
        "<location id=\"w\"><name>Wait</name></location>\n"
        "<location id=\"t\"><name>Transm</name><label kind=\"invariant\">x &lt;= LAMBDA</label></location>\n"
        "<location id=\"r\"><name>Retry</name><label kind=\"invariant\">x &lt; 2 * SIGMA</label></location>\n"
        "<init ref=\"w\"/>\n"
        "<transition><source ref=\"w\"/><target ref=\"t\"/>"
        "<label kind=\"synchronisation\">begin!</label><label kind=\"assignment\">x = 0</label></transition>\n"
        "<transition><source ref=\"w\"/><target ref=\"r\"/>"
        "<label kind=\"synchronisation\">busy?</label><label kind=\"assignment\">x = 0</label></transition>\n"
        "<transition><source ref=\"w\"/><target ref=\"r\"/>"
        "<label kind=\"synchronisation\">cd?</label><label kind=\"assignment\">x = 0</label></transition>\n"
        "<transition><source ref=\"t\"/><target ref=\"w\"/><label kind=\"guard\">x == LAMBDA</label>"
        "<label kind=\"synchronisation\">end!</label><label kind=\"assignment\">x = 0</label></transition>\n"
        "<transition><source ref=\"t\"/><target ref=\"r\"/>"
        "<label kind=\"synchronisation\">cd?</label><label kind=\"assignment\">x = 0</label></transition>\n"
        "<transition><source ref=\"r\"/><target ref=\"t\"/>"
        "<label kind=\"synchronisation\">begin!</label><label kind=\"assignment\">x = 0</label></transition>\n"
        "<transition><source ref=\"r\"/><target ref=\"r\"/>"
        "<label kind=\"synchronisation\">busy?</label><label kind=\"assignment\">x = 0</label></transition>\n"
        "<transition><source ref=\"r\"/><target ref=\"r\"/>"
        "<label kind=\"synchronisation\">cd?</label><label kind=\"assignment\">x = 0</label></transition>\n"
        "</template>\n<instantiation>Bus = BusT();\n";
    return closeWithInstances(xml, "system Bus", "S", "Station", n, false);
}
}  // namespace families

#endif
