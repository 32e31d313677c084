// The request scripts the refusal test runs: between them every command,
// every kind of search in both search orders, traces, reuse, the four
// representations, a model load with errors, a loaded and a replaced model.
// Every request is sent twice in a row, so that a request refused for
// memory is made again at once and the replies after it can be what they
// were without the refusal.  Each script ends with "quit".
#ifndef TESTS_SERVER_ALLOCATION_SESSIONS_H
#define TESTS_SERVER_ALLOCATION_SESSIONS_H

#include <string>
#include <vector>

namespace refusal {

struct Session
{
    const char* name;
    std::string requests;
};

// The requests, each one twice, and "quit".
inline Session twice(const char* name, const std::vector<std::string>& requests)
{
    Session session{name, ""};
    for (const std::string& request : requests)
        session.requests += request + request;
    session.requests += "quit\n";
    return session;
}

// The requests, each one three times, and "quit": a run refused a second
// time in the copy after the one that ran out still has a third copy to
// bring the server back to where the unrefused run is.
inline Session thrice(const char* name, const std::vector<std::string>& requests)
{
    Session session{name, ""};
    for (const std::string& request : requests)
        session.requests += request + request + request;
    session.requests += "quit\n";
    return session;
}

// Two processes of a parameterised template that send on a channel, a
// receiver, clocks local and global, an array.
inline const char* const senderModel = R"(<nta>
<declaration>clock x, y; int[0,3] n; chan c; int a[2];</declaration>
<template><name>P</name><parameter>int[0,1] id</parameter>
<declaration>clock z;</declaration>
<location id="p0"><name>idle</name><label kind="invariant">x &lt;= 5</label></location>
<location id="p1"><name>busy</name></location>
<location id="p2"><name>done</name></location>
<init ref="p0"/>
<transition><source ref="p0"/><target ref="p1"/><label kind="guard">x &gt;= 2 &amp;&amp; n &lt; 3</label><label kind="synchronisation">c!</label><label kind="assignment">n = n + 1, x = 0, a[id] = n</label></transition>
<transition><source ref="p1"/><target ref="p2"/><label kind="guard">z &gt; 1</label></transition>
<transition><source ref="p2"/><target ref="p0"/><label kind="assignment">n = 0, z = 0</label></transition>
</template>
<template><name>Q</name>
<location id="q0"><name>wait</name></location>
<location id="q1"><name>got</name></location>
<init ref="q0"/>
<transition><source ref="q0"/><target ref="q1"/><label kind="synchronisation">c?</label><label kind="assignment">y = 0</label></transition>
<transition><source ref="q1"/><target ref="q0"/><label kind="guard">y &gt;= 1</label></transition>
</template>
<instantiation>P0 = P(0); P1 = P(1);</instantiation>
<system>system P0, P1, Q;</system>
</nta>
)";

// One process that ends in a location without edges: a deadlock.  A name
// too long for a string's own buffer makes its copy an allocation too.
inline const char* const endingModel = R"(<nta>
<declaration>clock x; int n; const int roundsBeforeTheEnd = 1;</declaration>
<template><name>P</name>
<location id="a"><name>idle</name><label kind="invariant">x &lt;= 5</label></location>
<location id="b"><name>done</name></location>
<init ref="a"/>
<transition><source ref="a"/><target ref="b"/><label kind="guard">x &gt;= 2</label><label kind="assignment">n = n + 1, x = 0</label></transition>
</template>
<system>system P;</system>
</nta>
)";

// A cycle of 301 states: the liveness searches keep all of it on their
// stack.
inline const char* const counterModel = R"(<nta>
<declaration>clock x; int[0,300] c;</declaration>
<template><name>C</name>
<location id="l"><name>run</name><label kind="invariant">x &lt;= 1</label></location>
<init ref="l"/>
<transition><source ref="l"/><target ref="l"/><label kind="guard">x == 1 &amp;&amp; c &lt; 300</label><label kind="assignment">c = c + 1, x = 0</label></transition>
<transition><source ref="l"/><target ref="l"/><label kind="guard">x == 1 &amp;&amp; c == 300</label><label kind="assignment">c = 0, x = 0</label></transition>
</template>
<system>system C;</system>
</nta>
)";

// A counter that steps once a time unit, beside clocks that are never
// reset and an array: E<> c == 500 with a trace is a reply of some 80 KB,
// longer than one chunk of a composed reply.
inline const char* const longTraceModel = R"(<nta>
<declaration>clock x, y, z, w; int[0,500] c; int a[24];</declaration>
<template><name>C</name>
<location id="l"><name>run</name><label kind="invariant">x &lt;= 1</label></location>
<init ref="l"/>
<transition><source ref="l"/><target ref="l"/><label kind="guard">x == 1 &amp;&amp; c &lt; 500</label><label kind="assignment">c = c + 1, x = 0, a[c % 24] = c</label></transition>
</template>
<system>system C;</system>
</nta>
)";

// Errors of several kinds: the reply lists them.
inline const char* const faultyModel = R"(<nta>
<declaration>clock x; int n = m;</declaration>
<template><name>P</name>
<location id="a"><name>idle</name><label kind="invariant">x &lt;= true</label></location>
<init ref="a"/>
<transition><source ref="a"/><target ref="a"/><label kind="guard">x &gt;=</label></transition>
</template>
<system>system P;</system>
</nta>
)";

inline std::string block(const char* command, const std::string& text)
{
    return std::string(command) + "\n" + text + (text.empty() || text.back() == '\n' ? "" : "\n") + ".\n";
}

inline std::string options(const std::string& lines)
{
    return "setOptions\n" + lines + ".\n";
}

inline std::string check(const std::string& property)
{
    return block("modelCheck", property);
}

inline std::vector<Session> sessions()
{
    // The state texts are over senderModel: P0, P1, Q; clocks 0, x, y, P0.z,
    // P1.z; integers n, a[0], a[1], P0.id, P1.id.
    const std::string initial = "0\n0\n0\n.\n.\n0\n0\n0\n0\n1\n.\n";
    const std::string later = "0\n0\n0\n.\n1\n0\n6\n.\n0\n1\n-4\n.\n.\n0\n0\n0\n0\n1\n.\n";
    std::vector<Session> all;
    all.push_back(twice(
        "commands",
        {"version\n", "getOptionsInfo\n", block("syntaxCheck", faultyModel), block("syntaxCheck", senderModel),
         block("newXMLSystem2", faultyModel), block("newXMLSystem2", senderModel), "getInitialState\n",
         "getTransitions\n" + initial, "getTransitions\n" + later, "getSuccessor\n" + later + "2\n0\n1\n2\n1\n.\n",
         "startState\n" + later, options("trace 1\n"), check("E<> Q.got && P1.busy"), options("zoneFormat 0\n"),
         "getTransitions\n" + later, block("newXMLSystem2", endingModel), "getInitialState\n", check("E<> P.done")}));

    std::vector<std::string> searches = {block("newXMLSystem2", senderModel)};
    for (const char* order : {"0", "1"}) {
        searches.push_back(options(std::string("order ") + order + "\ntrace 1\nreuse 0\n"));
        for (const char* property : {"E<> P0.done && P1.done", "A[] n <= 2", "E[] n < 2", "A<> Q.got",
                                     "P0.busy --> Q.wait", "E<> deadlock", "A[] not deadlock"})
            searches.push_back(check(property));
    }
    all.push_back(twice("searches", searches));

    std::vector<std::string> variants = {block("newXMLSystem2", senderModel)};
    for (const char* representation : {"0", "1", "2", "3"}) {
        variants.push_back(options(std::string("representation ") + representation + "\n"));
        variants.push_back(check("E<> a[1] == 1 && P0.busy"));
        variants.push_back(check("A[] x - y <= 7 || P0.idle"));
    }
    for (const std::string& request : {options("representation 0\ntrace 2\n"), check("E<> P0.done && P1.done"),
                                       options("trace 0\nreuse 1\n"), check("E<> P0.done"), check("E<> P1.done"),
                                       check("A[] n <= 3"), options("reduction 0\n"), check("E<> Q.got && n == 2")})
        variants.push_back(request);
    all.push_back(twice("variants", variants));

    std::vector<std::string> liveness = {block("newXMLSystem2", counterModel), options("trace 1\n")};
    for (const char* order : {"0", "1"}) {
        liveness.push_back(options(std::string("order ") + order + "\n"));
        for (const char* property : {"E[] c <= 300", "c == 1 --> c == 300", "A<> c == 300"})
            liveness.push_back(check(property));
    }
    for (const std::string& request :
         {block("newXMLSystem2", endingModel), check("E<> deadlock"), check("A[] not deadlock")})
        liveness.push_back(request);
    all.push_back(twice("liveness", liveness));

    // Requests that fail, before and after requests that run out: a
    // verification without a model (its property lines are then read as
    // commands), an unknown command, a bad edge, a malformed state text, a
    // property with a syntax error.  A failed request leaves lines unread
    // that are commands; a refusal after it must skip nothing of them.
    const std::string badEdge = "getSuccessor\n" + later + "1\n0\n7\n.\n";
    const std::string badCount = "getSuccessor\n" + later + "9\n.\n";
    const std::string badState = "startState\n0\n0\nzz\n.\n.\n0\n0\n0\n0\n1\n.\n";
    const std::string badProperty = check("E<> P0.done &&");
    std::vector<std::string> failures = {check("E<> P0.done"),
                                         "getOptionsInfo\n",
                                         block("newXMLSystem2", senderModel),
                                         "frobnicate\n",
                                         badEdge,
                                         "getInitialState\n",
                                         badState,
                                         "getTransitions\n" + later,
                                         badProperty,
                                         options("trace 1\n"),
                                         check("E<> P0.done && P1.done"),
                                         badCount,
                                         "getSuccessor\n" + later + "2\n0\n1\n2\n1\n.\n",
                                         options("order 1\nbogus 2\n"),
                                         check("A[] n <= 2"),
                                         "frobnicate\n",
                                         badProperty,
                                         check("E<> Q.got && P1.busy"),
                                         badEdge,
                                         "getInitialState\n"};
    all.push_back(thrice("failures", failures));

    // A reply of many chunks, a trace, between failing requests.
    all.push_back(
        twice("longreply", {block("newXMLSystem2", longTraceModel), options("trace 1\n"), check("E<> c == 500"),
                            "frobnicate\n", check("E<> c == 500 &&"), "getInitialState\n"}));
    return all;
}

}  // namespace refusal

#endif
