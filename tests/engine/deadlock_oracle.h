// The explicit-state oracle of the deadlock tests: random small networks
// (clock-free ones with committed and urgent locations and urgent channels,
// and ones with one or two clocks and closed constraints) written as models,
// and their states explored exactly.  With integer constants and no clock
// differences the oracle's states are exact regions: a clock value is a
// point k or an open interval (k, k + 1), counted in half units (2k and
// 2k + 1), above the largest constant all values are alike, and when both
// clocks lie inside open intervals the order of their fractional parts
// counts too.  Header only, for deadlockoracle_test.cpp.
#ifndef TESTS_ENGINE_DEADLOCK_ORACLE_H
#define TESTS_ENGINE_DEADLOCK_ORACLE_H

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace oracletest {

inline constexpr int largest = 3;                  // the largest clock constant
inline constexpr int capRegion = 2 * largest + 1;  // every value above it

// ---------------------------------------------------------------- models

enum class Sync { None, Send, Receive };

inline constexpr int maxClocks = 2;
inline const char* const clockNames[maxClocks] = {"x", "y"};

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
};

struct Proc
{
    int locations = 2;
    std::vector<int> kind;            // 0 normal, 1 committed, 2 urgent
    std::vector<int> invariant;       // clock <= invariant when >= 0
    std::vector<int> invariantClock;  // the clock of it
    std::vector<Edge> edges;
};

struct Net
{
    int clocks = 0;
    std::vector<Proc> procs;
};

inline std::string clockText(int clock, int op, int c)
{
    static const char* const ops[] = {"", " &gt;= ", " &lt;= ", " == ", " &lt; ", " &gt; "};
    return clockNames[clock] + std::string(ops[op]) + std::to_string(c);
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
                     clockText(proc.invariantClock[static_cast<size_t>(l)], 2, proc.invariant[static_cast<size_t>(l)]) +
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
    std::string declarations = "int[0,2] v; chan a; urgent chan u;" + extraDeclarations;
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
        for (int c = net.clocks; c < maxClocks; ++c)
            s.r[static_cast<size_t>(c)] = capRegion;
        return s;
    }

    bool invariantsHold(const OState& s) const
    {
        for (size_t p = 0; p < net.procs.size(); ++p) {
            const size_t l = static_cast<size_t>(s.locs[p]);
            const int c = net.procs[p].invariant[l];
            if (c >= 0 && !clockHolds(2, c, s.r[static_cast<size_t>(net.procs[p].invariantClock[l])]))
                return false;
        }
        return true;
    }

    bool enabled(const Edge& e, const OState& s) const
    {
        return (e.varGuard < 0 || e.varGuard == s.v) &&
               clockHolds(e.clockOp, e.clockConst, s.r[static_cast<size_t>(e.clock)]) &&
               (e.otherOp == 0 || clockHolds(e.otherOp, e.otherConst, s.r[static_cast<size_t>(1 - e.clock)]));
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

}  // namespace oracletest

#endif
