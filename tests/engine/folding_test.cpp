// Values the model fixes (constants, template parameters, channel ids of
// fixed indices, clock indices, bounds made of constants) compiled as
// folded values and as plain code give the same verdicts, the same explored
// counts and the same error reports, on random networks that read them in
// guards, invariants, synchronisations, updates and properties; some
// guards read a constant element out of range or divide by a constant 0,
// errors that must stay where the edge is tried.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "checker_fixture.h"
#include "model/commonbuilder.h"
#include "model/errors.h"

namespace {

// Builds the text of a random network from a seeded mt19937. Every choice goes through pick in a
// fixed order, so one seed always gives the same XML. Each call to xml() moves the generator on,
// so a second call on the same object gives a different network.
class RandomNetwork
{
public:
    explicit RandomNetwork(uint32_t seed) : random(seed) {}

    std::string xml()
    {
        // There are 2 or 3 processes. N is declared as this count, so the pids run from 0 to N-1
        // and v, declared as int[0,N], can reach one past the last pid.
        const int processes = 2 + pick(2);
        // K is 1..3 and Z is 0 or 1, so "K / Z" in a guard divides by zero when Z is 0. T is
        // written as the text 0 or 2. B[1] is 1..4 and B[2] is K or K+1. H is derived from these;
        // for example N = 3 and B[1] = 2 give H = 6 - 2/2 = 5.
        std::string declarations = "const int K = " + std::to_string(1 + pick(3)) +
                                   ";\nconst int Z = " + std::to_string(pick(2)) +
                                   ";\nconst bool T = " + std::to_string(2 * pick(2)) + ";\nconst int B[3] = {" +
                                   std::to_string(pick(4)) + ", " + std::to_string(1 + pick(3)) + ", K + " +
                                   std::to_string(pick(2)) + "};\nconst int N = " + std::to_string(processes) +
                                   ";\nconst int H = N * 2 - B[1] / 2;\n"
                                   "int[0,N] v = 0;\nint[-5,5] w = 0;\nbool f;\nchan a[2];\nbroadcast chan bc;\n";
        // L, M and E depend only on the pid argument and global constants, so each instance fixes
        // them. For example, pid 1 with K = 2 gives L = 3 and M = B[1] + 1.
        std::string templ = "<template><name>P</name><parameter>const int pid, chan &amp;c</parameter>"
                            "<declaration>clock x;\nconst int L = pid + K;\nconst int M = B[pid % 3] + 1;\n"
                            "const bool E = pid == 0 || L &gt; 100;</declaration>\n";
        const int locations = 3;
        for (int l = 0; l < locations; ++l) {
            templ += "<location id=\"l" + std::to_string(l) + "\"><name>L" + std::to_string(l) + "</name>";
            // About one location in three gets an invariant, and each invariant reads only values
            // the model fixes.
            if (pick(3) == 0) {
                const char* const invariants[] = {"x &lt;= L + 2", "x &lt;= M + K", "x &lt; H + 1", "x &lt;= B[2] * 2"};
                templ += std::string("<label kind=\"invariant\">") + invariants[pick(4)] + "</label>";
            }
            templ += "</location>\n";
        }
        templ += "<init ref=\"l0\"/>\n";
        // Each template gets 3 to 6 edges, and each edge draws its source and target
        // independently, so self-loops occur.
        const int edges = 3 + pick(4);
        for (int k = 0; k < edges; ++k) {
            templ += "<transition><source ref=\"l" + std::to_string(pick(locations)) + "\"/><target ref=\"l" +
                     std::to_string(pick(locations)) + "\"/>";
            // Two of the eight entries are empty, so about a quarter of the edges carry no
            // synchronisation.
            const char* const syncs[] = {"a[pid % 2]!", "a[(pid + 1) % 2]?", "c!", "c?", "bc!", "bc?", "", ""};
            const std::string sync = syncs[pick(8)];
            // Broadcast receivers take no clock guard.
            const bool clockFree = sync == "bc?";
            std::string guard;
            // "w == K / Z" divides by zero when Z is 0. "w == B[v]" reads past the three elements
            // of B once v reaches 3. These are the evaluation errors the test expects to see
            // reported at the same place in both modes.
            const char* const data[] = {"v == pid",  "v != 0",     "w &lt; K",
                                        "T",         "E",          "v == B[pid % 3] % (N + 1)",
                                        "w == B[v]", "w == K / Z", "pid &lt; N - 1"};
            const char* const clocks[] = {"x &gt;= K",         "x &lt; L", "x &lt;= M",
                                          "x &gt; B[pid % 3]", "x == L",   "x - 0 &gt;= H - 3"};
            // The data part and the clock part are each chosen with even odds. A guard may
            // therefore be empty, a data guard alone, a clock guard alone, or both joined with &&.
            if (pick(2) == 0)
                guard = data[pick(9)];
            if (!clockFree && pick(2) == 0)
                guard += (guard.empty() ? "" : " &amp;&amp; ") + std::string(clocks[pick(6)]);
            if (!guard.empty())
                templ += "<label kind=\"guard\">" + guard + "</label>";
            if (!sync.empty())
                templ += "<label kind=\"synchronisation\">" + sync + "</label>";
            // The last entry is empty, so about one edge in eight has no update.
            const char* const updates[] = {"x = 0",  "v = pid",      "w = (w + K) % 5", "v = 0, x = 0",
                                           "w = -w", "f = K, x = 0", "w = B[2] * 2",    ""};
            const std::string update = updates[pick(8)];
            if (!update.empty())
                templ += "<label kind=\"assignment\">" + update + "</label>";
            templ += "</transition>\n";
        }
        templ += "</template>\n";
        std::string system = "system";
        std::string instances;
        for (int p = 0; p < processes; ++p) {
            const std::string name = "P" + std::to_string(p);
            // Each instance receives its pid and a[0] or a[1] as c. So c may be the same channel
            // that other instances name directly through a[pid % 2].
            instances += name + " = P(" + std::to_string(p) + ", a[" + std::to_string(pick(2)) + "]);\n";
            system += (p == 0 ? " " : ", ") + name;
        }
        return "<?xml version=\"1.0\"?>\n<nta>\n<declaration>" + declarations + "</declaration>\n" + templ +
               "<instantiation>" + instances + "</instantiation>\n<system>" + system + ";</system>\n</nta>\n";
    }

private:
    // Returns a value in [0, n) from the remainder of the generator's output. n must be positive.
    int pick(int n) { return static_cast<int>(random() % static_cast<uint32_t>(n)); }
    std::mt19937 random;
};

// Everything the folded and plain runs must agree on for one property.
struct Outcome
{
    JobResult result;
    int32_t explored;
    std::vector<std::string> errors;
    // The verbose lines on evaluation errors, in order.
    std::string evaluationErrors;
};

// Collects every substring that starts at "Cannot evaluate" and runs up to the next newline, each
// ended with "\n". For example, "x\nCannot evaluate e\ny" gives "Cannot evaluate e\n". If the last
// match has no newline after it, find returns npos and substr takes the rest of the log. The
// search restarts at at + 1 so the same match is not found again.
std::string evaluationErrors(const std::string& log)
{
    std::string lines;
    for (size_t at = log.find("Cannot evaluate"); at != std::string::npos; at = log.find("Cannot evaluate", at + 1))
        lines += log.substr(at, log.find('\n', at) - at) + "\n";
    return lines;
}

class FoldingTest : public CheckerTest
{
protected:
    // Restores folding as the default so later tests do not inherit plain mode from a run that
    // ended early.
    void TearDown() override
    {
        setFoldingByDefault(true);
        CheckerTest::TearDown();
    }

    // Sets the folding default before makeChecker, because the checker is built under the current
    // default. Each property gets its own job, and stderr is captured around that single check, so
    // each Outcome holds only the log lines of its own property.
    std::vector<Outcome> run(bool folding, const CheckerOptions& options, const std::vector<std::string>& properties)
    {
        setFoldingByDefault(folding);
        makeChecker(options);
        std::vector<Outcome> outcomes;
        for (const std::string& text : properties) {
            auto job = std::make_unique<TestJob>(checker.get(), property(text));
            testing::internal::CaptureStderr();
            checker->check(job.get());
            const std::string log = testing::internal::GetCapturedStderr();
            outcomes.push_back({job->result, job->explored, job->errors, evaluationErrors(log)});
        }
        return outcomes;
    }
};

}  // namespace

TEST_F(FoldingTest, FoldedAndPlainCodeAgreeOnRandomNetworks)
{
    const std::vector<std::string> plain = {
        "A[] not (P0.L2 and P1.L2)",      "E<> v == N",   "E<> P0.L1 and P0.x > K", "A[] w >= -5 and w <= B[2] + 5",
        "E<> P1.L2 and P1.x <= B[1] + K", "E<> deadlock", "E<> f and v == 0",       "A[] P0.x - P1.x <= H"};
    int verdicts = 0;
    int satisfied = 0;
    int reported = 0;
    // 60 seeds times 2 orders times 8 properties gives 960 verdicts in each mode.
    for (uint32_t seed = 1; seed <= 60; ++seed) {
        RandomNetwork network(seed);
        const std::string xml = network.xml();
        // Loaded once per seed. Both orders and both modes check this same model.
        load(xml);
        for (int order : {0, 1}) {
            CheckerOptions options;
            options.order = order;
            options.progress = 1;
            options.trace = TraceOption::None;
            options.verbose = 1;
            const std::vector<Outcome> folded = run(true, options, plain);
            const std::vector<Outcome> unfolded = run(false, options, plain);
            ASSERT_EQ(folded.size(), unfolded.size());
            for (size_t k = 0; k < folded.size(); ++k) {
                // The trace carries the seed, the order, the property and the full XML, so a
                // failing network can be rebuilt by hand.
                SCOPED_TRACE("seed " + std::to_string(seed) + " order " + std::to_string(order) + ": " + plain[k] +
                             "\n" + xml);
                EXPECT_EQ(folded[k].result, unfolded[k].result);
                EXPECT_EQ(folded[k].explored, unfolded[k].explored);
                EXPECT_EQ(folded[k].errors, unfolded[k].errors);
                EXPECT_EQ(folded[k].evaluationErrors, unfolded[k].evaluationErrors);
                reported += folded[k].evaluationErrors.empty() ? 0 : 1;
                ++verdicts;
                satisfied += folded[k].result == JOB_SATISFIED ? 1 : 0;
            }
        }
    }
    // Both verdicts occur, and some checks meet evaluation errors.
    EXPECT_GT(reported, 0);
    // With 960 verdicts, more than 96 must be satisfied and fewer than 864, so neither verdict may
    // dominate.
    EXPECT_GT(satisfied, verdicts / 10);
    EXPECT_LT(satisfied, verdicts - verdicts / 10);
}

// A clock bound from a template parameter at the edge of the encodable range
// is an error when the edge is tried, whether the guard is folded or not; one
// step inside the range is an ordinary bound.  The invariant y <= 1 makes a
// later y > 5 false: the error of the first conjunct must come first.
TEST_F(FoldingTest, BoundsFromParametersAtTheLimitRaiseFoldedOrNot)
{
    // One guard and one argument for B. A null error means the check must finish with result;
    // otherwise it must throw an error whose message starts with error.
    struct Case
    {
        const char* guard;
        const char* argument;
        // The verdict of E<> P.L1, or the start of the error it raises.
        JobResult result;
        const char* error;
    };
    // This is compared as a prefix, so text after the number in the message does not matter.
    const char* const outOfRange = "Clock bound out of range: 1073741823";
    const std::vector<Case> cases = {
        {"x &lt;= B", "1073741823", JOB_CHECKING, outOfRange},
        {"x &lt; B", "1073741823", JOB_CHECKING, outOfRange},
        {"x == B", "1073741823", JOB_CHECKING, outOfRange},
        {"x - y &lt;= B", "1073741823", JOB_CHECKING, outOfRange},
        {"B &gt; 0 &amp;&amp; x &lt;= B", "1073741823", JOB_CHECKING, outOfRange},
        {"x &gt;= -B", "1073741823", JOB_CHECKING, "Clock bound out of range: -1073741823"},
        {"x &lt;= B", "-1073741823", JOB_CHECKING, "Clock bound out of range: -1073741823"},
        // A lower bound names the value the model wrote, not its negation.
        {"x &gt;= B", "1073741823", JOB_CHECKING, outOfRange},
        {"x &gt; B", "1073741823", JOB_CHECKING, outOfRange},
        {"x == B &amp;&amp; y &gt;= B", "1073741823", JOB_CHECKING, outOfRange},
        {"x &lt;= B &amp;&amp; y &gt; 5", "1073741823", JOB_CHECKING, outOfRange},
        {"x - y &lt; B &amp;&amp; y &gt; 5", "1073741823", JOB_CHECKING, outOfRange},
        {"x &gt;= B &amp;&amp; y &gt; 5", "1073741823", JOB_CHECKING, outOfRange},
        {"y &gt; 5 &amp;&amp; x &lt;= B", "1073741823", JOB_NOT_SATISFIED, nullptr},
        {"x &lt;= B", "1073741822", JOB_SATISFIED, nullptr},
        {"x &lt;= B &amp;&amp; y &lt;= 1", "1073741822", JOB_SATISFIED, nullptr},
        {"x &gt;= B", "1073741822", JOB_NOT_SATISFIED, nullptr},
        {"x == B", "1073741822", JOB_NOT_SATISFIED, nullptr},
        {"x &lt;= B", "-1073741822", JOB_NOT_SATISFIED, nullptr},
    };
    for (const Case& c : cases) {
        for (bool folding : {true, false}) {
            SCOPED_TRACE(std::string(c.guard) + " with B = " + c.argument + (folding ? ", folded" : ", plain"));
            // L0 holds y <= 1 as its invariant, the guard sits on the only edge to L1, and B is
            // the instance's argument. Each case and mode reloads the model.
            load(std::string("<nta><declaration>clock x, y;</declaration>"
                             "<template><name>T</name><parameter>const int B</parameter>"
                             "<location id=\"l0\"><name>L0</name><label kind=\"invariant\">y &lt;= 1</label>"
                             "</location>"
                             "<location id=\"l1\"><name>L1</name></location><init ref=\"l0\"/>"
                             "<transition><source ref=\"l0\"/><target ref=\"l1\"/><label kind=\"guard\">") +
                 c.guard + "</label></transition></template><instantiation>P = T(" + c.argument +
                 ");</instantiation><system>system P;</system></nta>");
            // Must come before makeChecker, which builds the checker under the current default.
            setFoldingByDefault(folding);
            makeChecker(CheckerOptions{});
            auto job = std::make_unique<TestJob>(checker.get(), property("E<> P.L1"));
            std::string raised;
            // Only BoundOutOfRange is caught. Any other exception leaves the test and fails it.
            try {
                checker->check(job.get());
            } catch (const BoundOutOfRange& e) {
                raised = e.what();
            }
            if (c.error == nullptr) {
                EXPECT_EQ(raised, "");
                EXPECT_EQ(job->result, c.result);
            } else {
                // rfind with position 0 returns 0 only when raised starts with the expected text.
                // The result stays JOB_CHECKING because the check never finished.
                EXPECT_EQ(raised.rfind(c.error, 0), 0u) << raised;
                EXPECT_EQ(job->result, JOB_CHECKING);
            }
        }
    }
}
