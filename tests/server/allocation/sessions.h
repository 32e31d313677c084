// The request scripts the refusal test runs: between them every command,
// every kind of search in the three search orders, every trace, reuse,
// reductions, the store flag, the four representations, a model load with
// errors and with warnings, a loaded and a replaced model, simulation
// steps, and the constructs users write (functions, structs, arrays, large
// states, meta variables, broadcast and urgent channels, committed and
// urgent locations, a model that stops).
// Every request is sent twice in a row, so that a request refused for
// memory is made again at once and the replies after it can be what they
// were without the refusal.  Each script ends with "quit".
#ifndef TESTS_SERVER_ALLOCATION_SESSIONS_H
#define TESTS_SERVER_ALLOCATION_SESSIONS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace refusal {

struct Session
{
    const char* name;
    std::string requests;
    // The first reply (counting the greeting as reply 0) from which the
    // random search order draws pseudo-random numbers.  The draws are one
    // sequence for the whole process, so a request refused part way leaves
    // it elsewhere, and the traces of random-order searches after it may
    // differ: from here to drawsTo (not included) the replies after a
    // refusal are compared by their verdict, the lines before the trace.
    // None: every reply whole.
    std::size_t drawsFrom = static_cast<std::size_t>(-1);
    std::size_t drawsTo = static_cast<std::size_t>(-1);
    // The sample in the test suite: about this many runs beside the first
    // allocation of each place, with every block of sampleLarge bytes or
    // more (0: the test's own budget and 1 KB).
    std::size_t sampleBudget = 0;
    uint32_t sampleLarge = 1024;
};

// The requests, each one twice, and "quit".  The requests from index
// drawingFrom to drawingTo (not included) may draw (-1: none, or to the end).
inline Session twice(const char* name, const std::vector<std::string>& requests, long drawingFrom = -1,
                     long drawingTo = -1)
{
    Session session{name, ""};
    for (const std::string& request : requests)
        session.requests += request + request;
    session.requests += "quit\n";
    if (drawingFrom >= 0)
        session.drawsFrom = 2 * static_cast<std::size_t>(drawingFrom) + 1;
    if (drawingTo >= 0)
        session.drawsTo = 2 * static_cast<std::size_t>(drawingTo) + 1;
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

// A state no edge alone leaves from all of its zone, two together do: in
// the urgent location x <= 4 and x >= 3 cover x <= 6 only jointly.  The
// second edge ends in a deadlock.
inline const char* const coveredTogetherModel = R"(<nta>
<declaration>clock x;</declaration>
<template><name>P</name>
<location id="s"><name>start</name><label kind="invariant">x &lt;= 6</label></location>
<location id="u"><name>choose</name><urgent/></location>
<location id="d"><name>done</name></location>
<init ref="s"/>
<transition><source ref="s"/><target ref="u"/></transition>
<transition><source ref="u"/><target ref="s"/><label kind="guard">x &lt;= 4</label><label kind="assignment">x = 0</label></transition>
<transition><source ref="u"/><target ref="d"/><label kind="guard">x &gt;= 3</label></transition>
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

// What users write: a function with a loop over a range, an if and a
// return, one with a while loop and expression statements; a struct array
// and an array; a meta variable; a broadcast and an urgent channel; a
// committed and an urgent location; a location without edges, so that the
// model can stop.
inline const char* const usersModel = R"(<nta>
<declaration>typedef struct { int[0,1] level; bool busy; } Slot;
Slot slots[2];
int[0,3] a[2];
meta int m;
broadcast chan go;
urgent chan hurry;
clock x, y;
int[0,3] total;
int[0,3] pick(int[0,1] id) {
    int[0,3] best = 0;
    for (i : int[0,1]) { if (slots[i].level > best) best = slots[i].level; }
    return best + id;
}
void bump(int[0,1] id) {
    int k = 0;
    while (k &lt; 2) { k++; }
    if (slots[id].level &lt; 1) slots[id].level++; else slots[id].busy = !slots[id].busy;
    total = (total + 1) % 4;
    m = total;
    return;
}</declaration>
<template><name>W</name><parameter>int[0,1] id</parameter>
<location id="w0"><name>idle</name></location>
<location id="w1"><name>work</name><label kind="invariant">x &lt;= 2</label></location>
<location id="w2"><name>busy</name><committed/></location>
<init ref="w0"/>
<transition><source ref="w0"/><target ref="w1"/><label kind="synchronisation">go?</label><label kind="assignment">bump(id), x = 0</label></transition>
<transition><source ref="w1"/><target ref="w2"/><label kind="synchronisation">hurry!</label></transition>
<transition><source ref="w2"/><target ref="w0"/><label kind="assignment">a[id] = pick(id)</label></transition>
</template>
<template><name>B</name>
<location id="b0"><name>rest</name><label kind="invariant">y &lt;= 3</label></location>
<location id="b1"><name>halt</name><urgent/></location>
<location id="b2"><name>stopped</name></location>
<init ref="b0"/>
<transition><source ref="b0"/><target ref="b0"/><label kind="guard">y &gt;= 1</label><label kind="synchronisation">go!</label><label kind="assignment">y = 0</label></transition>
<transition><source ref="b0"/><target ref="b0"/><label kind="synchronisation">hurry?</label></transition>
<transition><source ref="b0"/><target ref="b1"/><label kind="guard">total &gt;= 2</label></transition>
<transition><source ref="b1"/><target ref="b2"/></transition>
</template>
<instantiation>W0 = W(0); W1 = W(1);</instantiation>
<system>system W0, W1, B;</system>
</nta>
)";

// A warning: an assignment without effect, beside functions with side
// effects.
inline const char* const warnedModel = R"(<nta>
<declaration>int i;
int f(int v) { if (v &gt; 0) { i = v; } return i; }
int g() { i++; return i; }</declaration>
<template><name>P</name><location id="a"/><init ref="a"/>
<transition><source ref="a"/><target ref="a"/><label kind="assignment">i = f(2) + g()</label></transition>
<transition><source ref="a"/><target ref="a"/><label kind="assignment">i == 1</label></transition>
</template>
<system>system P;</system>
</nta>
)";

// Type errors inside function bodies: values returned from a void function
// and a clock returned as an integer.
inline const char* const mistypedModel = R"(<nta>
<declaration>int i; clock z;
int f(int v) { if (v &gt; 0) { i = v; } return i; }
void e() { return 1; }
int g() { z = 2; return z; }</declaration>
<template><name>P</name><location id="a"/><init ref="a"/>
<transition><source ref="a"/><target ref="a"/><label kind="assignment">i = f(1)</label></transition>
</template>
<system>system P;</system>
</nta>
)";

// States of more than 145 words: 160 array elements.  The process fills
// three of them and stops.
inline const char* const largeModel = R"(<nta>
<declaration>clock x; int[0,3] a[160]; int[0,3] k;</declaration>
<template><name>P</name>
<location id="l"><name>fill</name><label kind="invariant">x &lt;= 2</label></location>
<location id="d"><name>done</name></location>
<init ref="l"/>
<transition><source ref="l"/><target ref="l"/><label kind="guard">x &gt;= 1 &amp;&amp; k &lt; 3</label><label kind="assignment">a[k] = k + 1, a[159 - k] = 3 - k, k = k + 1, x = 0</label></transition>
<transition><source ref="l"/><target ref="d"/><label kind="guard">k == 3</label></transition>
</template>
<system>system P;</system>
</nta>
)";

// One discrete state with ten zones no one of which includes another
// (y - x == k), enough for the state set to index their chain, then a zone
// that includes them all, reached a step later through a committed
// location: the index erases them.
inline std::string indexedModel()
{
    std::string fanned;
    for (int k = 0; k <= 9; ++k)
        fanned += R"(<transition><source ref="a"/><target ref="b"/><label kind="guard">y == )" + std::to_string(k) +
                  R"(</label><label kind="assignment">x = 0</label></transition>)"
                  "\n";
    return R"(<nta>
<declaration>clock x, y;</declaration>
<template><name>P</name>
<location id="a"><name>start</name></location>
<location id="m"><name>all</name><committed/></location>
<location id="b"><name>fanned</name></location>
<location id="c"><name>done</name></location>
<init ref="a"/>
)" + fanned +
           R"(<transition><source ref="a"/><target ref="m"/><label kind="guard">y &lt;= 9</label></transition>
<transition><source ref="m"/><target ref="b"/><label kind="assignment">x = 0</label></transition>
<transition><source ref="b"/><target ref="c"/><label kind="guard">x &gt;= 1 &amp;&amp; y &gt;= 12 &amp;&amp; y &lt;= 20</label></transition>
</template>
<system>system P;</system>
</nta>
)";
}

// A cycle of 21 states, each left exactly at x == 1; a meta variable the
// steps write.  The simulation session steps through it.
inline const char* const cycleModel = R"(<nta>
<declaration>clock x; int[0,20] c; meta int m;</declaration>
<template><name>C</name>
<location id="l"><name>run</name><label kind="invariant">x &lt;= 1</label></location>
<init ref="l"/>
<transition><source ref="l"/><target ref="l"/><label kind="guard">x == 1 &amp;&amp; c &lt; 20</label><label kind="assignment">c = c + 1, x = 0, m = c</label></transition>
<transition><source ref="l"/><target ref="l"/><label kind="guard">x == 1 &amp;&amp; c == 20</label><label kind="assignment">c = 0, x = 0</label></transition>
</template>
<system>system C;</system>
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
    for (const char* model : {endingModel, coveredTogetherModel})
        for (const std::string& request :
             {block("newXMLSystem2", model), check("E<> deadlock"), check("A[] not deadlock")})
            liveness.push_back(request);
    all.push_back(twice("liveness", liveness));

    // Requests that fail, before and after requests that run out: a
    // verification without a model (its property lines are then read as
    // commands), an unknown command, a bad edge, a malformed state text, a
    // property with a syntax error, a property that fastest traces refuse.
    // A failed request leaves lines unread that are commands; a refusal
    // after it must skip nothing of them.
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
                                         options("trace 3\n"),
                                         check("A[] not deadlock"),
                                         options("trace 0\n"),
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

    // The sessions below are sampled thinner in the test suite, so that it
    // stays quick: the first allocation of each place, a short stride and
    // the largest blocks.  The bench script refuses all of theirs.
    auto thin = [&all] {
        all.back().sampleBudget = 100;
        all.back().sampleLarge = 32768;
    };

    // What users write, and every option a client may set with it.
    std::vector<std::string> language = {block("syntaxCheck", usersModel),
                                         block("syntaxCheck", warnedModel),
                                         block("syntaxCheck", mistypedModel),
                                         block("newXMLSystem2", mistypedModel),
                                         block("newXMLSystem2", warnedModel),
                                         block("newXMLSystem2", usersModel),
                                         "getInitialState\n",
                                         check("E<> B.stopped && total == 2")};
    all.push_back(twice("language", language));
    thin();

    // Every search kind in the three orders, the traces rotating through
    // them; the liveness properties mix clock and clock-free disjuncts.
    std::vector<std::string> orders = {block("newXMLSystem2", usersModel)};
    const char* const kinds[] = {"E<> B.stopped && W1.idle && a[1] == 2",
                                 "A[] total <= 3 && (x <= 2 || W0.idle)",
                                 "E[] total < 3 || x <= 1",
                                 "A<> B.stopped || y > 2",
                                 "W0.work --> W0.idle || x > 1",
                                 "E<> deadlock"};
    // Fastest traces only where the search answers them: the liveness and
    // deadlock searches refuse them before they start.
    long drawing = -1;
    for (int order = 0; order < 3; ++order)
        for (int kind = 0; kind < 6; ++kind) {
            if (order == 2 && drawing < 0)
                drawing = static_cast<long>(orders.size());
            const int trace = kind < 2 ? (order + kind + 2) % 4 : (order + kind) % 3;
            orders.push_back(options("order " + std::to_string(order) + "\ntrace " + std::to_string(trace) + "\n"));
            orders.push_back(check(kinds[kind]));
        }
    all.push_back(twice("orders", orders, drawing));
    thin();

    // Reductions, the store flag and reuse, with random order too.
    std::vector<std::string> reductions = {block("newXMLSystem2", usersModel)};
    for (const std::string& request :
         {options("order 2\ntrace 3\nreduction 2\nstoreFlag 1\n"), check("E<> W0.busy && W1.work"),
          check("A[] slots[0].level <= 1"), options("trace 2\n"), check("W1.work --> B.stopped || y >= 1"),
          options("order 1\ntrace 0\nreduction 0\nstoreFlag 0\nreuse 1\n"), check("E<> a[0] == 1"),
          check("E<> a[1] == 2 && slots[1].busy"), check("A[] not deadlock"),
          options("order 0\nreduction 2\nreuse 0\n"), check("A<> total == 3 && x > 0")})
        reductions.push_back(request);
    // The requests of the random order: from its options to the next ones.
    all.push_back(twice("reductions", reductions, 1, 6));
    thin();

    // Crossing the boundary of a clock disjunct on a cycle; states of more
    // than 145 words, dropped by the next search and by a new model.
    std::vector<std::string> boundaries = {block("newXMLSystem2", cycleModel)};
    for (const char* order : {"0", "1"}) {
        boundaries.push_back(options(std::string("order ") + order + "\ntrace 1\n"));
        for (const char* property : {"A<> c == 20 && x > 1", "E[] c < 20 || x <= 1", "c == 1 --> c == 20 && x > 0"})
            boundaries.push_back(check(property));
    }
    for (const std::string& request :
         {block("newXMLSystem2", largeModel), check("E<> P.done && a[158] == 2"), check("A[] k <= 3"),
          check("E[] P.fill || x > 1"), block("newXMLSystem2", cycleModel), check("E<> c == 3")})
        boundaries.push_back(request);
    all.push_back(twice("boundaries", boundaries));
    thin();

    // Simulation along the cycle: the transitions of each state and the
    // successor by its edge.  A state text: the location, the zone (x from
    // 0 to 1, or x == 1), the counter.
    std::vector<std::string> simulation = {block("newXMLSystem2", cycleModel), "getInitialState\n"};
    for (int c = 0; c <= 20; ++c) {
        const std::string value = std::to_string(c) + "\n.\n";
        simulation.push_back("getTransitions\n0\n.\n0\n1\n0\n.\n1\n0\n2\n.\n.\n" + value);
        simulation.push_back("getSuccessor\n0\n.\n0\n1\n-2\n.\n1\n0\n2\n.\n.\n" + value + "1\n0\n" +
                             (c < 20 ? "1" : "2") + "\n.\n");
    }
    all.push_back(twice("simulation", simulation));
    thin();

    // The chain index of a state set: built, queried and emptied by a zone
    // that includes every one it holds.
    std::vector<std::string> indexed = {options("representation 0\n"), block("newXMLSystem2", indexedModel())};
    for (const char* order : {"0", "1"}) {
        indexed.push_back(options(std::string("order ") + order + "\ntrace 1\n"));
        for (const char* property : {"E<> P.done && x < 1", "E<> P.done && y == 12", "A[] not deadlock"})
            indexed.push_back(check(property));
    }
    all.push_back(twice("indexed", indexed));
    thin();

    // Properties past the limit of their forms, taken whole in their order:
    // one whose error is due, one whose raising operand is never reached,
    // under the liveness searches and the query.
    std::string wide;
    for (int k = 1; k <= 13; ++k)
        wide += "(x >= 0 || x > " + std::to_string(k) + ") && ";
    std::vector<std::string> whole = {block("newXMLSystem2", cycleModel)};
    for (const std::string& request :
         {check("E[] " + wide + "(c < 20 || x < 3 / (c - c))"), check("E[] " + wide + "(x >= 0 || x < 3 / (c - c))"),
          check("A<> not (" + wide + "(x >= 0 || x < 3 / (c - c)))"), options("order 1\ntrace 1\n"),
          check("E[] " + wide + "(x >= 0 || x < 3 / (c - c))"), check("E<> " + wide + "(c < 20 || 3 / (c - c) == 1)"),
          check("A[] " + wide + "(x >= 0 || 3 / (c - c) == 1)")})
        whole.push_back(request);
    all.push_back(twice("whole", whole));
    thin();
    return all;
}

}  // namespace refusal

#endif
