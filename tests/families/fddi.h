#ifndef TESTS_FAMILIES_FDDI_H
#define TESTS_FAMILIES_FDDI_H

#include <stdexcept>
#include <string>

#include "families/instances.h"

namespace families {
// The FDDI token ring as Daws, Olivero, Tripakis and Yovine model it: n
// stations (clocks trt, xA, xB each) and a ring process with clock t that
// hands the token (TT) to station i and takes it back (RT).  A station that
// gets the token early (trt < TTRT) may add an asynchronous phase after its
// synchronous one (SA); the two halves of its cycle alternate xA and xB as the
// clock that bounds that phase.  TTRT = 50n, SA = 20, TD = 0.
inline std::string fddiModel(int n)
{
    if (n < 1 || n > 1000)
        throw std::invalid_argument("fddi needs 1 to 1000 stations");
    const std::string N = std::to_string(n);
    std::string xml = "<?xml version=\"1.0\"?>\n<nta>\n<declaration>const int N = " + N +
                      ";\nconst int TTRT = 50 * N;\nconst int SA = 20;\nconst int TD = 0;\n"
                      "chan TT[N + 1], RT[N + 1];</declaration>\n";

    // One station; id is its position on the ring (1..n).
    xml += R"(<template><name>Station</name><parameter>const int id</parameter>
<declaration>clock trt, xA, xB;</declaration>
<location id="q0"><name>q0</name></location>
<location id="q1"><name>q1</name><label kind="invariant">trt &lt;= SA</label></location>
<location id="q2"><name>q2</name><label kind="invariant">trt &lt;= SA</label></location>
<location id="q3"><name>q3</name><label kind="invariant">xA &lt;= TTRT + SA</label></location>
<location id="q4"><name>q4</name></location>
<location id="q5"><name>q5</name><label kind="invariant">trt &lt;= SA</label></location>
<location id="q6"><name>q6</name><label kind="invariant">trt &lt;= SA</label></location>
<location id="q7"><name>q7</name><label kind="invariant">xB &lt;= TTRT + SA</label></location>
<init ref="q0"/>
<transition><source ref="q0"/><target ref="q1"/><label kind="guard">trt &gt;= TTRT</label>
<label kind="synchronisation">TT[id]?</label><label kind="assignment">trt = 0, xB = 0</label></transition>
<transition><source ref="q0"/><target ref="q2"/><label kind="guard">trt &lt; TTRT</label>
<label kind="synchronisation">TT[id]?</label><label kind="assignment">trt = 0, xB = 0</label></transition>
<transition><source ref="q1"/><target ref="q4"/><label kind="guard">trt == SA</label>
<label kind="synchronisation">RT[id]!</label></transition>
<transition><source ref="q2"/><target ref="q3"/><label kind="guard">trt == SA</label></transition>
<transition><source ref="q3"/><target ref="q4"/><label kind="synchronisation">RT[id]!</label></transition>
<transition><source ref="q4"/><target ref="q5"/><label kind="guard">trt &gt;= TTRT</label>
<label kind="synchronisation">TT[id]?</label><label kind="assignment">trt = 0, xA = 0</label></transition>
<transition><source ref="q4"/><target ref="q6"/><label kind="guard">trt &lt; TTRT</label>
<label kind="synchronisation">TT[id]?</label><label kind="assignment">trt = 0, xA = 0</label></transition>
<transition><source ref="q5"/><target ref="q0"/><label kind="guard">trt == SA</label>
<label kind="synchronisation">RT[id]!</label></transition>
<transition><source ref="q6"/><target ref="q7"/><label kind="guard">trt == SA</label></transition>
<transition><source ref="q7"/><target ref="q0"/><label kind="synchronisation">RT[id]!</label></transition>
</template>
)";

    // The ring: in q_i it hands the token to station i, in r_i it waits for
    // it to come back.
    xml += "<template><name>Ring</name>\n<declaration>clock t;</declaration>\n";
    for (int i = 1; i <= n; ++i) {
        const std::string s = std::to_string(i);
        xml += "<location id=\"q" + s + "\"><name>q" + s +
               "</name><label kind=\"invariant\">t &lt;= TD</label></location>\n";
        xml += "<location id=\"r" + s + "\"><name>r" + s + "</name></location>\n";
    }
    xml += "<init ref=\"q1\"/>\n";
    for (int i = 1; i <= n; ++i) {
        const std::string s = std::to_string(i);
        const std::string next = std::to_string(i == n ? 1 : i + 1);
        xml += "<transition><source ref=\"q" + s + "\"/><target ref=\"r" + s +
               "\"/><label kind=\"guard\">t == TD</label><label kind=\"synchronisation\">TT[" + s +
               "]!</label></transition>\n";
        xml += "<transition><source ref=\"r" + s + "\"/><target ref=\"q" + next +
               "\"/><label kind=\"synchronisation\">RT[" + s +
               "]?</label><label kind=\"assignment\">t = 0</label></transition>\n";
    }
    xml += "</template>\n<instantiation>";
    return closeWithInstances(xml, "system Ring", "S", "Station", n, true);
}

// The property that no two stations hold the token at once (a station holds
// it in q1, q2, q3, q5, q6 and q7), for the processes S1..Sn of fddiModel.
inline std::string fddiMutualExclusion(int n)
{
    auto holds = [](int i) {
        const std::string p = "S" + std::to_string(i) + ".";
        return "(" + p + "q1 || " + p + "q2 || " + p + "q3 || " + p + "q5 || " + p + "q6 || " + p + "q7)";
    };
    std::string property = "A[] !(false";
    for (int i = 1; i <= n; ++i)
        for (int j = i + 1; j <= n; ++j)
            property += " || (" + holds(i) + " && " + holds(j) + ")";
    return property + ")";
}
}  // namespace families

#endif
