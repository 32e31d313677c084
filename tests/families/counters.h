#ifndef TESTS_FAMILIES_COUNTERS_H
#define TESTS_FAMILIES_COUNTERS_H

#include <stdexcept>
#include <string>

namespace families {
// n independent counters modulo k, one process each: k^n states, every one
// reached by n successors.  With clocks, each counter steps at least one time
// unit after its last step and within two (so zones differ between states);
// without, its clock is reset and never read.
inline std::string countersModel(int n, int k, bool timed = false)
{
    if (n < 1 || k < 2)
        throw std::invalid_argument("counters need n >= 1 and k >= 2");
    std::string declarations;
    std::string templates;
    std::string system = "system";
    for (int i = 0; i < n; ++i) {
        const std::string id = std::to_string(i);
        declarations += "clock x" + id + "; int[0," + std::to_string(k - 1) + "] c" + id + ";\n";
        const std::string invariant = timed ? "<label kind=\"invariant\">x" + id + " &lt;= 2</label>" : std::string();
        const std::string guard = timed ? " &amp;&amp; x" + id + " &gt;= 1" : std::string();
        templates += "<template><name>C" + id + "</name><location id=\"l\"><name>L</name>" + invariant +
                     "</location><init ref=\"l\"/>"
                     "<transition><source ref=\"l\"/><target ref=\"l\"/><label kind=\"guard\">c" +
                     id + " &lt; " + std::to_string(k - 1) + guard + "</label><label kind=\"assignment\">c" + id +
                     " = c" + id + " + 1, x" + id +
                     " = 0</label></transition>"
                     "<transition><source ref=\"l\"/><target ref=\"l\"/><label kind=\"guard\">c" +
                     id + " == " + std::to_string(k - 1) + guard + "</label><label kind=\"assignment\">c" + id +
                     " = 0, x" + id + " = 0</label></transition></template>\n";
        system += (i == 0 ? " C" : ", C") + id;
    }
    return "<?xml version=\"1.0\"?>\n<nta>\n<declaration>" + declarations + "</declaration>\n" + templates +
           "<system>" + system + ";</system>\n</nta>\n";
}
}  // namespace families

#endif
