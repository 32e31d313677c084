// The shared part of the oracle tests of the checker: random small
// networks (clock-free ones with committed and urgent locations and urgent
// channels, and ones with one or two clocks and closed constraints), an
// explicit-state oracle over them, random formulas with deadlock and
// guarded atoms, and OracleTest, a CheckerTest that replays the checker's
// traces against the oracle's steps.  With integer constants and no clock
// differences the oracle's states are exact regions: a clock value is a
// point k or an open interval (k, k + 1), counted in half units (2k and
// 2k + 1), above the largest constant all values are alike, and when both
// clocks lie inside open intervals the order of their fractional parts
// counts too.  A guarded atom's right operand raises an error outside the
// guard on its left (an index or a divisor read only where the guard
// holds); its safe form reads an index and a divisor that never raise.
// Raising bounds divide by v and raise where v == 0: an edge whose guard
// compares a clock with one is disabled there, and a raising atom raises
// there wherever its formula's order reaches it (evaluate answers in three
// values).
#ifndef TESTS_ENGINE_ORACLE_FIXTURE_H
#define TESTS_ENGINE_ORACLE_FIXTURE_H

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "checker_fixture.h"
#include "engine/stages/normalisationinfo.h"
#include "engine/stages/reduction.h"
#include "engine/stages/tracestore.h"
#include "model/errors.h"
#include "model/location.h"
#include "model/state.h"

namespace oracletest {

constexpr int largest = 3;                  // the largest clock constant
constexpr int capRegion = 2 * largest + 1;  // every value above it

// ---------------------------------------------------------------- models

enum class Sync { None, Send, Receive };

// Clock bounds that divide by v: an error where v == 0, and at most the
// largest constant elsewhere.
struct RaisingBound
{
    const char* text;
    int (*value)(int v);
};
inline const RaisingBound raisingBounds[] = {
    {"3 / v", [](int v) { return 3 / v; }},
    {"2 / v", [](int v) { return 2 / v; }},
    {"3 % v + 1", [](int v) { return 3 % v + 1; }},
    {"3 % v + 2", [](int v) { return 3 % v + 2; }},
};
constexpr int raisingBoundCount = sizeof(raisingBounds) / sizeof(raisingBounds[0]);

constexpr int maxClocks = 2;
const char* const clockNames[maxClocks] = {"x", "y"};

struct Edge
{
    int from = 0;
    int to = 0;
    int varGuard = -1;  // v == varGuard when >= 0
    int clockOp = 0;    // 0 none, 1 >= c, 2 <= c, 3 == c, 4 < c, 5 > c
    int clock = 0;      // the clock of the guard
    int clockConst = 0;
    int otherOp = 0;  // with two clocks: a constraint on the other clock too
    int otherConst = 0;
    char channel = 0;  // 'a' plain, 'u' urgent
    Sync sync = Sync::None;
    int assign = -1;  // v = assign when >= 0
    int resets = 0;   // bit c: clock c = 0
    // Unless 0, the operator of one more clock constraint whose bound is
    // raisingBounds[raisingBound]: the edge is disabled where it raises.
    int raisingOp = 0;
    int raisingClock = 0;
    int raisingBound = 0;
};

struct Proc
{
    int locations = 2;
    std::vector<int> kind;              // 0 normal, 1 committed, 2 urgent
    std::vector<int> invariant;         // clock <= invariant when >= 0
    std::vector<int> invariantClock;    // the clock of it
    std::vector<bool> invariantStrict;  // clock < invariant instead (none: all <=)
    std::vector<Edge> edges;

    // The comparison operator of location l's invariant: 2 <=, 4 <.
    int invariantOp(int l) const
    {
        const size_t k = static_cast<size_t>(l);
        return k < invariantStrict.size() && invariantStrict[k] ? 4 : 2;
    }
};

struct Net
{
    int clocks = 0;
    int initialV = 0;
    std::vector<Proc> procs;
};

// A clock and a comparison operator, as XML text.
inline std::string clockOpText(int clock, int op)
{
    static const char* const ops[] = {"", " &gt;= ", " &lt;= ", " == ", " &lt; ", " &gt; "};
    return clockNames[clock] + std::string(ops[op]);
}

inline std::string clockText(int clock, int op, int c)
{
    return clockOpText(clock, op) + std::to_string(c);
}

inline std::string toXml(const Net& net, const std::string& extraDeclarations = "")
{
    std::vector<std::string> templates;
    std::string system = "system ";
    for (size_t p = 0; p < net.procs.size(); ++p) {
        const Proc& proc = net.procs[p];
        std::string t = "<template><name>P" + std::to_string(p) + "</name>";
        for (int l = 0; l < proc.locations; ++l) {
            t += "<location id=\"l" + std::to_string(l) + "\"><name>L" + std::to_string(l) + "</name>";
            if (proc.invariant[static_cast<size_t>(l)] >= 0)
                t += "<label kind=\"invariant\">" +
                     clockText(proc.invariantClock[static_cast<size_t>(l)], proc.invariantOp(l),
                               proc.invariant[static_cast<size_t>(l)]) +
                     "</label>";
            if (proc.kind[static_cast<size_t>(l)] == 1)
                t += "<committed/>";
            if (proc.kind[static_cast<size_t>(l)] == 2)
                t += "<urgent/>";
            t += "</location>";
        }
        t += "<init ref=\"l0\"/>";
        for (const Edge& e : proc.edges) {
            t += "<transition><source ref=\"l" + std::to_string(e.from) + "\"/><target ref=\"l" + std::to_string(e.to) +
                 "\"/>";
            std::string guard;
            if (e.varGuard >= 0)
                guard = "v == " + std::to_string(e.varGuard);
            if (e.clockOp != 0)
                guard += (guard.empty() ? "" : " &amp;&amp; ") + clockText(e.clock, e.clockOp, e.clockConst);
            if (e.otherOp != 0)
                guard += " &amp;&amp; " + clockText(1 - e.clock, e.otherOp, e.otherConst);
            if (e.raisingOp != 0)
                guard += (guard.empty() ? "" : " &amp;&amp; ") + clockOpText(e.raisingClock, e.raisingOp) +
                         raisingBounds[e.raisingBound].text;
            if (!guard.empty())
                t += "<label kind=\"guard\">" + guard + "</label>";
            if (e.sync != Sync::None)
                t += "<label kind=\"synchronisation\">" + std::string(1, e.channel) +
                     (e.sync == Sync::Send ? "!" : "?") + "</label>";
            std::string update;
            if (e.assign >= 0)
                update = "v = " + std::to_string(e.assign);
            for (int c = 0; c < maxClocks; ++c)
                if ((e.resets & (1 << c)) != 0)
                    update += (update.empty() ? "" : ", ") + std::string(clockNames[c]) + " = 0";
            if (!update.empty())
                t += "<label kind=\"assignment\">" + update + "</label>";
            t += "</transition>";
        }
        templates.push_back(t + "</template>");
        system += (p == 0 ? "P" : ", P") + std::to_string(p);
    }
    std::string declarations = "int[0,2] v" + (net.initialV != 0 ? " = " + std::to_string(net.initialV) : "") +
                               "; chan a; urgent chan u;" + extraDeclarations;
    if (net.clocks == 1)
        declarations += " clock x;";
    if (net.clocks == 2)
        declarations += " clock x, y;";
    return xmlModel(declarations, templates, system + ";");
}

inline Net randomNet(std::mt19937& rng, int clocks)
{
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    Net net;
    net.clocks = clocks;
    const bool timed = clocks > 0;
    const int count = timed ? 1 + pick(2) : 2 + pick(2);
    for (int p = 0; p < count; ++p) {
        Proc proc;
        proc.locations = 2 + pick(2);
        for (int l = 0; l < proc.locations; ++l) {
            const int k = pick(10);
            proc.kind.push_back(k == 0 ? 1 : k == 1 ? 2 : 0);
            proc.invariant.push_back(timed && pick(3) == 0 ? 1 + pick(largest) : -1);
            proc.invariantClock.push_back(timed ? pick(clocks) : 0);
        }
        const int edges = 1 + pick(4);
        for (int k = 0; k < edges; ++k) {
            Edge e;
            e.from = pick(proc.locations);
            e.to = pick(proc.locations);
            if (pick(3) == 0)
                e.varGuard = pick(3);
            const int s = pick(6);
            if (s >= 2) {
                e.sync = s % 2 == 0 ? Sync::Send : Sync::Receive;
                e.channel = timed || pick(2) == 0 ? 'a' : 'u';
            }
            if (timed && e.channel != 'u' && pick(3) != 0) {
                e.clockOp = 1 + pick(3);
                e.clock = pick(clocks);
                e.clockConst = pick(largest + 1);
                if (clocks == 2 && pick(2) == 0) {
                    e.otherOp = 1 + pick(3);
                    e.otherConst = pick(largest + 1);
                }
            }
            // Only senders and internal edges assign: no question of order.
            if (e.sync != Sync::Receive && pick(3) == 0)
                e.assign = pick(3);
            if (timed && pick(2) == 0)
                e.resets = clocks == 1 ? 1 : 1 + pick(3);
            proc.edges.push_back(e);
        }
        net.procs.push_back(proc);
    }
    return net;
}

// Gives about a third of the edges that may have clock guards a closed
// constraint with a raising bound, and v a random initial value (raising
// bounds then raise only once v is 0).
inline void addRaisingGuards(std::mt19937& rng, Net& net)
{
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    net.initialV = pick(3);
    if (net.clocks == 0)
        return;
    for (Proc& proc : net.procs)
        for (Edge& e : proc.edges)
            if (e.channel != 'u' && pick(3) == 0) {
                e.raisingOp = 1 + pick(3);
                e.raisingClock = pick(net.clocks);
                e.raisingBound = pick(raisingBoundCount);
            }
}

// ---------------------------------------------------------------- oracle

// A clock the model does not have stays above every constant.
struct OState
{
    std::vector<int> locs;
    int v = 0;
    std::array<int, maxClocks> r{0, 0};  // each clock's region in half units
    // When both clocks lie inside open intervals below the top: -1 when x's
    // fractional part is the smaller, 1 when y's is, 0 when they are equal;
    // otherwise 0.
    int order = 0;
    bool operator<(const OState& o) const { return std::tie(locs, v, r, order) < std::tie(o.locs, o.v, o.r, o.order); }
};

inline bool insideInterval(int r)
{
    return r % 2 == 1 && r < capRegion;
}

// The clock's value as a representative of its region.
inline double value(int r)
{
    return r / 2.0;
}

inline bool clockHolds(int op, int c, int r)
{
    const double x = value(r);
    switch (op) {
    case 1:
        return x >= c;
    case 2:
        return x <= c;
    case 3:
        return x == c;
    case 4:
        return x < c;
    case 5:
        return x > c;
    default:
        return true;
    }
}

class Oracle
{
public:
    explicit Oracle(const Net& net) : net(net) {}

    OState initial() const
    {
        OState s;
        s.locs.assign(net.procs.size(), 0);
        s.v = net.initialV;
        for (int c = net.clocks; c < maxClocks; ++c)
            s.r[static_cast<size_t>(c)] = capRegion;
        return s;
    }

    bool invariantsHold(const OState& s) const
    {
        for (size_t p = 0; p < net.procs.size(); ++p) {
            const size_t l = static_cast<size_t>(s.locs[p]);
            const int c = net.procs[p].invariant[l];
            const int op = net.procs[p].invariantOp(static_cast<int>(l));
            if (c >= 0 && !clockHolds(op, c, s.r[static_cast<size_t>(net.procs[p].invariantClock[l])]))
                return false;
        }
        return true;
    }

    bool enabled(const Edge& e, const OState& s) const
    {
        return (e.varGuard < 0 || e.varGuard == s.v) &&
               clockHolds(e.clockOp, e.clockConst, s.r[static_cast<size_t>(e.clock)]) &&
               (e.otherOp == 0 || clockHolds(e.otherOp, e.otherConst, s.r[static_cast<size_t>(1 - e.clock)])) &&
               (e.raisingOp == 0 || (s.v != 0 && clockHolds(e.raisingOp, raisingBounds[e.raisingBound].value(s.v),
                                                            s.r[static_cast<size_t>(e.raisingClock)])));
    }

    int kindOf(const OState& s, size_t p) const { return net.procs[p].kind[static_cast<size_t>(s.locs[p])]; }

    bool anyCommitted(const OState& s) const
    {
        for (size_t p = 0; p < net.procs.size(); ++p)
            if (kindOf(s, p) == 1)
                return true;
        return false;
    }

    // The discrete steps, as (target) states.
    std::vector<OState> actions(const OState& s) const
    {
        std::vector<OState> out;
        const bool committed = anyCommitted(s);
        auto apply = [&](const OState& from, const Edge& e, size_t p, OState& to) {
            to.locs[p] = e.to;
            if (e.assign >= 0)
                to.v = e.assign;
            for (size_t c = 0; c < maxClocks; ++c)
                if ((e.resets & (1 << c)) != 0)
                    to.r[c] = 0;
            if (!insideInterval(to.r[0]) || !insideInterval(to.r[1]))
                to.order = 0;
            (void)from;
        };
        const size_t n = net.procs.size();
        for (size_t p = 0; p < n; ++p) {
            for (const Edge& e : net.procs[p].edges) {
                if (e.from != s.locs[p] || !enabled(e, s))
                    continue;
                if (e.sync == Sync::None) {
                    if (committed && kindOf(s, p) != 1)
                        continue;
                    OState t = s;
                    apply(s, e, p, t);
                    if (invariantsHold(t))
                        out.push_back(t);
                } else if (e.sync == Sync::Send) {
                    for (size_t q = 0; q < n; ++q) {
                        if (q == p)
                            continue;
                        for (const Edge& f : net.procs[q].edges) {
                            if (f.from != s.locs[q] || f.sync != Sync::Receive || f.channel != e.channel ||
                                !enabled(f, s))
                                continue;
                            if (committed && kindOf(s, p) != 1 && kindOf(s, q) != 1)
                                continue;
                            OState t = s;
                            apply(s, e, p, t);
                            apply(s, f, q, t);
                            if (invariantsHold(t))
                                out.push_back(t);
                        }
                    }
                }
            }
        }
        return out;
    }

    bool urgentSyncEnabled(const OState& s) const
    {
        const size_t n = net.procs.size();
        for (size_t p = 0; p < n; ++p)
            for (const Edge& e : net.procs[p].edges)
                if (e.from == s.locs[p] && e.sync == Sync::Send && e.channel == 'u' && enabled(e, s))
                    for (size_t q = 0; q < n; ++q)
                        if (q != p)
                            for (const Edge& f : net.procs[q].edges)
                                if (f.from == s.locs[q] && f.sync == Sync::Receive && f.channel == 'u' && enabled(f, s))
                                    return true;
        return false;
    }

    bool mayDelay(const OState& s) const
    {
        for (size_t p = 0; p < net.procs.size(); ++p)
            if (kindOf(s, p) != 0)
                return false;
        return !urgentSyncEnabled(s);
    }

    // The region time leads to next, if time may pass (itself when every
    // clock is above the constants: time passes for ever).  Clocks on an
    // integer move into the open interval above, with the least fractional
    // part; when none is on an integer, the ones with the greatest
    // fractional part reach the next integer.
    bool delay(const OState& s, OState& out) const
    {
        if (!mayDelay(s))
            return false;
        out = s;
        std::array<bool, maxClocks> moves{false, false};
        bool onInteger = false;
        for (size_t c = 0; c < maxClocks; ++c)
            onInteger = onInteger || (s.r[c] < capRegion && s.r[c] % 2 == 0);
        if (onInteger) {
            for (size_t c = 0; c < maxClocks; ++c)
                moves[c] = s.r[c] < capRegion && s.r[c] % 2 == 0;
        } else if (insideInterval(s.r[0]) && insideInterval(s.r[1])) {
            moves[0] = s.order >= 0;
            moves[1] = s.order <= 0;
        } else {
            for (size_t c = 0; c < maxClocks; ++c)
                moves[c] = s.r[c] < capRegion;
        }
        for (size_t c = 0; c < maxClocks; ++c)
            if (moves[c])
                ++out.r[c];
        out.order = 0;
        if (insideInterval(out.r[0]) && insideInterval(out.r[1])) {
            // Only from integers: the clock that just left one has the
            // smaller fractional part.
            out.order = moves[0] == moves[1] ? 0 : moves[0] ? -1 : 1;
        }
        return invariantsHold(out);
    }

    std::vector<OState> successors(const OState& s) const
    {
        std::vector<OState> out = actions(s);
        OState d;
        if (delay(s, d))
            out.push_back(d);
        return out;
    }

    bool deadlocked(const OState& s) const
    {
        OState at = s;
        for (;;) {
            if (!actions(at).empty())
                return false;
            OState next;
            if (!delay(at, next) || (next.r == at.r && next.order == at.order))
                return true;
            at = next;
        }
    }

    std::vector<OState> reachable() const
    {
        std::set<OState> seen{initial()};
        std::vector<OState> order{initial()};
        for (size_t k = 0; k < order.size(); ++k)
            for (const OState& t : successors(order[k]))
                if (seen.insert(t).second)
                    order.push_back(t);
        return order;
    }

    // The states of the list (closed under successors) from which some
    // maximal run keeps phi at every moment.
    std::set<OState> alwaysStates(const std::vector<OState>& states,
                                  const std::function<bool(const OState&)>& phi) const
    {
        std::set<OState> z;
        for (const OState& s : states)
            if (phi(s))
                z.insert(s);
        bool changed = true;
        while (changed) {
            changed = false;
            for (auto it = z.begin(); it != z.end();) {
                const std::vector<OState> next = successors(*it);
                bool keep = next.empty();
                for (const OState& t : next)
                    keep = keep || z.count(t) != 0;
                if (keep) {
                    ++it;
                } else {
                    it = z.erase(it);
                    changed = true;
                }
            }
        }
        return z;
    }

    const Net& net;
};

// ---------------------------------------------------------------- formulas

struct Formula
{
    enum Kind { Loc, VarEq, VarLe, ClockOp, Deadlock, Not, And, Or, Guarded, Raising } kind;
    int a = 0;
    int b = 0;
    int c = 0;  // the clock of a clock atom
    // A guarded atom: its shape; a, c: the operator and clock it compares;
    // b: the process and location it reads, as b / 8 and b % 8.  A raising
    // atom: shape is its bound B in raisingBounds; b its form: 0 clock a B,
    // 1 the same written B a' clock, 2 (no clock) B == a.
    int shape = 0;
    std::shared_ptr<Formula> l;
    std::shared_ptr<Formula> r;
};
using F = std::shared_ptr<Formula>;

inline F atom(std::mt19937& rng, const Net& net)
{
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    auto f = std::make_shared<Formula>();
    // Two clocks: more clock atoms, so that disjuncts meet along faces.
    const int k = pick(net.clocks == 2 ? 14 : net.clocks > 0 ? 10 : 8);
    if (k < 3) {
        f->kind = Formula::Deadlock;
    } else if (k < 5) {
        f->kind = Formula::Loc;
        f->a = pick(static_cast<int>(net.procs.size()));
        f->b = pick(net.procs[static_cast<size_t>(f->a)].locations);
    } else if (k < 7) {
        f->kind = k == 5 ? Formula::VarEq : Formula::VarLe;
        f->a = pick(3);
    } else if (k == 7) {
        f->kind = Formula::VarEq;
        f->a = pick(3);
    } else {
        f->kind = Formula::ClockOp;
        // Strict bounds too: the crossing between disjuncts must get each
        // boundary point right.
        f->a = 1 + pick(5);
        f->b = pick(largest + 1);
        f->c = pick(net.clocks);
    }
    return f;
}

inline F randomFormula(std::mt19937& rng, const Net& net, int depth, const std::function<F()>& leaf)
{
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    const int k = depth == 0 ? 0 : pick(5);
    if (k <= 1)
        return leaf();
    auto f = std::make_shared<Formula>();
    if (k == 2) {
        f->kind = Formula::Not;
        f->l = randomFormula(rng, net, depth - 1, leaf);
    } else {
        f->kind = k == 3 ? Formula::And : Formula::Or;
        f->l = randomFormula(rng, net, depth - 1, leaf);
        f->r = randomFormula(rng, net, depth - 1, leaf);
    }
    return f;
}

inline F randomFormula(std::mt19937& rng, const Net& net, int depth)
{
    return randomFormula(rng, net, depth, [&] { return atom(rng, net); });
}

// The array and the divisor of the guarded atoms: TB[v - 1] is out of
// range and 2 / v divides by zero where v == 0, as at the start.
inline const char* const guardedDeclarations = " const int TB[2] = {1, 3};";
const int tb[2] = {1, 3};

// The shapes of guarded atoms; K stands for "clock op", L for a location.
// Each raises where v == 0 unless its guard keeps the operand unevaluated.
const char* const guardedShapes[] = {
    "(v > 0 && K TB[v - 1])",      "(v == 0 || K TB[v - 1])",
    "(v > 0 imply K TB[v - 1])",   "(v != 0 && K 2 / v)",
    "(v > 0 && TB[v - 1] == 1)",   "(v == 0 || TB[v - 1] == 3)",
    "(L && v > 0 && K TB[v - 1])", "(v > 0 && TB[v - 1] == 1 || K 2)",
    "(v != 0 imply 2 / v == 1)",   "(v > 0 ? TB[v - 1] == 3 : v == 0)",
};
constexpr int shapeCount = sizeof(guardedShapes) / sizeof(guardedShapes[0]);

inline bool clockFreeShape(int shape)
{
    return shape == 4 || shape == 5 || shape == 8 || shape == 9;
}

inline F guardedAtom(std::mt19937& rng, const Net& net)
{
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    auto f = std::make_shared<Formula>();
    f->kind = Formula::Guarded;
    do
        f->shape = pick(shapeCount);
    while (net.clocks == 0 && !clockFreeShape(f->shape));
    f->a = 1 + pick(5);
    f->c = net.clocks > 0 ? pick(net.clocks) : 0;
    const int p = pick(static_cast<int>(net.procs.size()));
    f->b = p * 8 + pick(net.procs[static_cast<size_t>(p)].locations);
    return f;
}

// The guarded atom's text; with safe, the index and the divisor are ones
// that never raise and are equal to them where v > 0.
inline std::string guardedText(const Formula& f, bool safe)
{
    static const char* const ops[] = {"", " >= ", " <= ", " == ", " < ", " > "};
    std::string t = guardedShapes[f.shape];
    auto replace = [&t](const std::string& what, const std::string& by) {
        for (size_t at = t.find(what); at != std::string::npos; at = t.find(what, at + by.size()))
            t.replace(at, what.size(), by);
    };
    replace("K ", clockNames[f.c] + std::string(ops[f.a]));
    replace("L ", "P" + std::to_string(f.b / 8) + ".L" + std::to_string(f.b % 8) + " ");
    if (safe) {
        replace("TB[v - 1]", "TB[v > 0 ? v - 1 : 0]");
        replace("2 / v", "2 / (v > 0 ? v : 1)");
    }
    return t;
}

inline bool guardedHolds(const Formula& f, const OState& s)
{
    const bool in = s.v > 0;
    const int at = in ? tb[s.v - 1] : 0;
    const auto clock = [&](int bound) { return clockHolds(f.a, bound, s.r[static_cast<size_t>(f.c)]); };
    switch (f.shape) {
    case 0:
        return in && clock(at);
    case 1:
    case 2:
        return !in || clock(at);
    case 3:
        return in && clock(2 / s.v);
    case 4:
        return in && at == 1;
    case 5:
        return !in || at == 3;
    case 6:
        return s.locs[static_cast<size_t>(f.b / 8)] == f.b % 8 && in && clock(at);
    case 7:
        return (in && at == 1) || clock(2);
    case 8:
        return !in || 2 / s.v == 1;
    default:
        return in ? at == 3 : true;
    }
}

// A raising atom: it raises where v == 0 and its formula reaches it.
inline F raisingAtom(std::mt19937& rng, const Net& net)
{
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    auto f = std::make_shared<Formula>();
    f->kind = Formula::Raising;
    f->shape = pick(raisingBoundCount);
    f->b = net.clocks == 0 || pick(5) == 0 ? 2 : pick(2);
    f->a = f->b == 2 ? 1 + pick(3) : 1 + pick(5);
    f->c = net.clocks > 0 ? pick(net.clocks) : 0;
    return f;
}

inline std::string raisingText(const Formula& f)
{
    static const char* const ops[] = {"", " >= ", " <= ", " == ", " < ", " > "};
    // B op' x is x op B.
    static const int flipped[] = {0, 2, 1, 3, 5, 4};
    const std::string bound = raisingBounds[f.shape].text;
    if (f.b == 2)
        return "(" + bound + " == " + std::to_string(f.a) + ")";
    if (f.b == 1)
        return "(" + bound + ops[flipped[f.a]] + clockNames[f.c] + ")";
    return "(" + std::string(clockNames[f.c]) + ops[f.a] + bound + ")";
}

// A formula's value on a state as evaluating it in its order answers.
enum class Value { False, True, Raises };

inline Value raisingValue(const Formula& f, const OState& s)
{
    if (s.v == 0)
        return Value::Raises;
    const int bound = raisingBounds[f.shape].value(s.v);
    const bool holds = f.b == 2 ? bound == f.a : clockHolds(f.a, bound, s.r[static_cast<size_t>(f.c)]);
    return holds ? Value::True : Value::False;
}

// A connective over two formulas.
inline F join(Formula::Kind kind, F l, F r)
{
    auto f = std::make_shared<Formula>();
    f->kind = kind;
    f->l = std::move(l);
    f->r = std::move(r);
    return f;
}

// Makes about half of the invariants strict (clock < bound): time never
// reaches their bound, though a boundary of the zones lies there.
inline void makeSomeInvariantsStrict(std::mt19937& rng, Net& net)
{
    for (Proc& proc : net.procs) {
        proc.invariantStrict.assign(static_cast<size_t>(proc.locations), false);
        for (int l = 0; l < proc.locations; ++l)
            if (proc.invariant[static_cast<size_t>(l)] >= 0)
                proc.invariantStrict[static_cast<size_t>(l)] = rng() % 2 == 0;
    }
}

// A clock comparison atom: clock c op bound (op as clockHolds takes it).
inline F clockAtom(int op, int bound, int c)
{
    auto f = std::make_shared<Formula>();
    f->kind = Formula::ClockOp;
    f->a = op;
    f->b = bound;
    f->c = c;
    return f;
}

// With two clocks: a disjunction of boxes, each a location or deadlock
// condition with bounds on one or both clocks, whose faces meet as time
// passes from one into another.
inline F boxes(std::mt19937& rng, const Net& net)
{
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    F all;
    for (int n = 2 + pick(2); n > 0; --n) {
        F box = atom(rng, net);
        for (int c = 0; c < maxClocks; ++c) {
            if (pick(3) == 0)
                continue;
            auto bound = std::make_shared<Formula>();
            bound->kind = Formula::ClockOp;
            bound->a = 1 + pick(5);
            bound->b = pick(largest + 1);
            bound->c = c;
            box = join(Formula::And, box, bound);
        }
        all = all ? join(Formula::Or, all, box) : box;
    }
    return all;
}

// A conjunction of several short disjunctions of location, integer and
// clock atoms, now and then negated: many disjuncts once multiplied out.
inline F manyDisjuncts(std::mt19937& rng, const Net& net)
{
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    auto plainAtom = [&]() {
        F a = atom(rng, net);
        while (a->kind == Formula::Deadlock)
            a = atom(rng, net);
        return a;
    };
    F all;
    for (int n = 3 + pick(4); n > 0; --n) {
        F factor = plainAtom();
        for (int k = 1 + pick(2); k > 0; --k)
            factor = join(pick(4) == 0 ? Formula::And : Formula::Or, factor, plainAtom());
        all = all ? join(Formula::And, all, factor) : factor;
    }
    if (pick(3) == 0) {
        auto negation = std::make_shared<Formula>();
        negation->kind = Formula::Not;
        negation->l = all;
        return negation;
    }
    return all;
}

// With safe, guarded atoms in their form that raises no error.
inline std::string text(const F& f, bool safe = false)
{
    switch (f->kind) {
    case Formula::Loc:
        return "P" + std::to_string(f->a) + ".L" + std::to_string(f->b);
    case Formula::VarEq:
        return "v == " + std::to_string(f->a);
    case Formula::VarLe:
        return "v <= " + std::to_string(f->a);
    case Formula::ClockOp: {
        static const char* const ops[] = {"", " >= ", " <= ", " == ", " < ", " > "};
        return clockNames[f->c] + std::string(ops[f->a]) + std::to_string(f->b);
    }
    case Formula::Deadlock:
        return "deadlock";
    case Formula::Not:
        return "(not " + text(f->l, safe) + ")";
    case Formula::And:
        return "(" + text(f->l, safe) + " && " + text(f->r, safe) + ")";
    case Formula::Or:
        return "(" + text(f->l, safe) + " || " + text(f->r, safe) + ")";
    case Formula::Guarded:
        return guardedText(*f, safe);
    case Formula::Raising:
        return raisingText(*f);
    }
    return "";
}

inline bool holds(const F& f, const Oracle& o, const OState& s)
{
    switch (f->kind) {
    case Formula::Loc:
        return s.locs[static_cast<size_t>(f->a)] == f->b;
    case Formula::VarEq:
        return s.v == f->a;
    case Formula::VarLe:
        return s.v <= f->a;
    case Formula::ClockOp:
        return clockHolds(f->a, f->b, s.r[static_cast<size_t>(f->c)]);
    case Formula::Deadlock:
        return o.deadlocked(s);
    case Formula::Not:
        return !holds(f->l, o, s);
    case Formula::And:
        return holds(f->l, o, s) && holds(f->r, o, s);
    case Formula::Or:
        return holds(f->l, o, s) || holds(f->r, o, s);
    case Formula::Guarded:
        return guardedHolds(*f, s);
    case Formula::Raising:
        // For formulas that raise nowhere: evaluate tells the rest.
        return raisingValue(*f, s) == Value::True;
    }
    return false;
}

// The formula evaluated in its order: an operand raises only where its
// connective reaches it (the right one of && where the left holds, of ||
// where the left fails).
inline Value evaluate(const F& f, const Oracle& o, const OState& s)
{
    switch (f->kind) {
    case Formula::Raising:
        return raisingValue(*f, s);
    case Formula::Not: {
        const Value l = evaluate(f->l, o, s);
        return l == Value::Raises ? l : l == Value::True ? Value::False : Value::True;
    }
    case Formula::And:
    case Formula::Or: {
        const Value l = evaluate(f->l, o, s);
        const Value decides = f->kind == Formula::And ? Value::False : Value::True;
        return l == Value::Raises || l == decides ? l : evaluate(f->r, o, s);
    }
    default:
        return holds(f, o, s) ? Value::True : Value::False;
    }
}

// ---------------------------------------------------------------- checks

// Option groups that give each value of each option in some group (fastest
// traces and the extrapolation of lower and upper bounds apart refuse the
// properties of these tests).
struct OptionGroup
{
    int32_t representation;
    int32_t order;
    Reduction reduction;
    int32_t trace;
    int32_t normalisation;
    uint8_t reuse;
    uint8_t sweepLine;
};

inline const std::vector<OptionGroup>& optionGroups()
{
    using namespace SearchOrder;
    using namespace TraceOption;
    using namespace NormalisationOption;
    const Reduction none = Reduction::None;
    const Reduction conservative = Reduction::Conservative;
    const Reduction aggressive = Reduction::Aggressive;
    static const std::vector<OptionGroup> groups = {
        {Representation::Dbm, BreadthFirst, none, Some, Automatic, 0, 0},
        {Representation::MinimalConstraint, DepthFirst, conservative, None, Difference, 1, 0},
        {Representation::BitState, RandomDepthFirst, aggressive, Shortest, Local, 0, 0},
        {Representation::ConvexHull, BreadthFirst, conservative, Shortest, Automatic, 1, 0},
        {Representation::MinimalConstraint, RandomDepthFirst, aggressive, Some, Local, 0, 1},
        {Representation::Dbm, DepthFirst, none, Shortest, Local, 0, 0},
        {Representation::MinimalConstraint, BreadthFirst, conservative, Some, Automatic, 0, 1},
        {Representation::Dbm, RandomDepthFirst, none, None, Difference, 1, 0},
    };
    return groups;
}

inline CheckerOptions optionsOf(const OptionGroup& group)
{
    CheckerOptions options;
    options.representation = group.representation;
    options.order = group.order;
    options.reduction = static_cast<int32_t>(group.reduction);
    options.trace = group.trace;
    options.normalisation = group.normalisation;
    options.reuse = group.reuse;
    options.sweepLine = group.sweepLine;
    options.passedListSize = 1 << 20;
    return options;
}

class OracleTest : public CheckerTest
{
protected:
    struct Discrete
    {
        std::vector<int> locs;
        int v;
        bool operator==(const Discrete& o) const { return locs == o.locs && v == o.v; }
    };

    Discrete discrete(GlobalState* s, size_t processes)
    {
        Discrete d{{}, s->getIntegers()[0]};
        for (size_t p = 0; p < processes; ++p)
            d.locs.push_back(std::stoi(s->getLocation(static_cast<int>(p))->name.substr(1)));
        return d;
    }

    // The discrete parts along the replay of the trace from the initial
    // state; empty when the replay gets stuck.
    std::vector<Discrete> replayDiscrete(const ObjectHandle<Trace>& trace, size_t processes)
    {
        std::vector<Discrete> parts;
        GlobalState* start = checker->getInitialState();
        ObjectHandle<TraceSimulation> simulation = checker->createTraceSimulation(trace, start);
        start->release();
        if (simulation->getState() == nullptr)
            return {};
        parts.push_back(discrete(simulation->getState(), processes));
        while (!simulation->atEnd()) {
            simulation->step();
            if (simulation->getState() == nullptr)
                return {};
            parts.push_back(discrete(simulation->getState(), processes));
        }
        return parts;
    }

    // Every step of the replay is a step of the oracle from some state of
    // that discrete part; a loop part starts and ends on one discrete state.
    void checkWitness(const Oracle& oracle, const std::vector<OState>& states, const TestJob& job, bool loopPart)
    {
        ASSERT_TRUE(job.first.get() != nullptr);
        const size_t n = oracle.net.procs.size();
        const int firstLength = job.first->length();
        const int secondLength = job.second ? job.second->length() : 0;
        std::vector<Discrete> parts = replayDiscrete(concatenateTraces(job.first, job.second), n);
        ASSERT_EQ(parts.size(), static_cast<size_t>(firstLength + secondLength + 1)) << "the trace replays";
        for (size_t k = 0; k + 1 < parts.size(); ++k) {
            bool step = false;
            for (const OState& s : states) {
                if (!(Discrete{s.locs, s.v} == parts[k]))
                    continue;
                for (const OState& t : oracle.actions(s))
                    step = step || Discrete{t.locs, t.v} == parts[k + 1];
            }
            EXPECT_TRUE(step) << "step " << k << " of the trace";
        }
        if (loopPart && secondLength > 0) {
            EXPECT_TRUE(parts[static_cast<size_t>(firstLength)] == parts.back()) << "the loop closes";
        }
    }

    void TearDown() override
    {
        propertyDisjunctLimit = maxPropertyDisjuncts;
        CheckerTest::TearDown();
        reductionOption = Reduction::None;
    }
};

}  // namespace oracletest

#endif
