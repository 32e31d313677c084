#ifndef TESTS_FAMILIES_INSTANCES_H
#define TESTS_FAMILIES_INSTANCES_H

#include <string>

namespace families {
// Ends a family's document: n processes PREFIX1..PREFIXn of the template
// (given their number as the argument when numbered), after the fixed
// processes already in the instantiation text and the system line.
inline std::string closeWithInstances(std::string xml, std::string system, const std::string& prefix,
                                      const std::string& templ, int n, bool numbered)
{
    for (int i = 1; i <= n; ++i) {
        const std::string id = std::to_string(i);
        xml += prefix + id + " = " + templ + "(" + (numbered ? id : "") + ");\n";
        system += (system == "system" ? " " : ", ") + prefix + id;
    }
    return xml + "</instantiation>\n<system>" + system + ";</system>\n</nta>\n";
}
}  // namespace families

#endif
