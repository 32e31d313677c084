// Refuses the heap allocations of whole server sessions one at a time and
// compares each refused run with the same session run without a refusal.
// Whichever allocation fails, the request that made it must answer the
// out-of-memory reply or one error reply of its own, every other reply must
// be what it was, nothing may go to standard error that did not before, and
// no more blocks may be live at the end.  Each run is a child process, so a
// signal, an abort or an exit of the server is seen and counted.
//
//   refusal_tests                 a sample: every allocation of 1 KB or more,
//                                 the first one each place makes, and a
//                                 stride over the smaller ones
//   refusal_tests --every         every allocation of every session
//   refusal_tests --only=NAME:K   session NAME with allocation K refused, its
//                                 replies printed beside the unrefused ones
//   --then=E                      in the runs that refuse again after the
//                                 reply: the E-th allocation after the first
//                                 out-of-memory reply (default 1)
//   --jobs=N                      children at a time (default 4)
//   --script=NAME                 the requests of session NAME, to feed the
//                                 server by hand
//   --stack=K                     with --only: the stack of allocation K
//   --show=N                      failures listed per session (default 40)
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "model/tables.h"
#include "modellang/system.h"
#include "server/allocation/refusal.h"
#include "server/allocation/sessions.h"
#include "server/commands.h"
#include "server/globals.h"
#include "server/lineio.h"

namespace {

bool refuseEvery = false;
std::string onlyRun;
std::string scriptOf;
int jobs = 4;
long againAfter = 1;
std::size_t failuresShown = 40;
// --only: the blocks the run leaves are listed, and a stack is printed.
bool listLeft = false;
long stackNumber = -1;
int originalErrorFd = -1;

const std::string outOfMemoryReply =
    std::string("error\nOut of memory. See \n") + outOfMemoryAddress + "\nfor more information.\n.\n";

// What one run refuses.  Allocations before the greeting are numbered from
// the start of the command loop; those of the session from the greeting
// on, from 0 again.
struct Plan
{
    // An allocation of the session; -1: none.
    long refuse = -1;
    // Once the refusal is answered with the out-of-memory reply, the
    // allocation this many after that reply went out is refused too (1: the
    // first one after it); 0: none.
    long againAfterReply = 0;
    // An allocation before the greeting; -1: none.
    long beforeGreeting = -1;
};

// Where the replies go: their text, and at each flush (the loop flushes
// after every command) the allocation count, the length so far and the
// refusals made.  Its own growth is not numbered.
class CaptureBuffer : public std::streambuf
{
public:
    struct Mark
    {
        long allocations;
        std::size_t length;
        long refusals;
    };
    std::string text;
    std::vector<Mark> marks;
    long againAfterReply = 0;

protected:
    int_type overflow(int_type c) override
    {
        refusal::Pause pause;
        if (c != traits_type::eof())
            text.push_back(static_cast<char>(c));
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override
    {
        refusal::Pause pause;
        text.append(s, static_cast<std::size_t>(n));
        return n;
    }
    int sync() override
    {
        refusal::Pause pause;
        // The greeting's flush: the first request starts here, and so do
        // the numbers (what comes before the greeting is the start of the
        // process, which no request makes).
        if (marks.empty() && counting != nullptr) {
            counting();
        } else if (againAfterReply > 0 && !marks.empty() &&
                   text.compare(marks.back().length, std::string::npos, outOfMemoryReply) == 0) {
            refusal::refuseAt(refusal::counted() + againAfterReply - 1);
            againAfterReply = 0;
        }
        marks.push_back({refusal::counted(), text.size(), refusal::refusals()});
        return 0;
    }

public:
    void (*counting)() = nullptr;
};

struct Report
{
    // "exit N" or "signal N" when the child did not report.
    std::string ending;
    long allocations = 0;
    bool refused = false;
    long leaked = 0;
    // The refusal hit the one place where libxml2 itself loses a block
    // after its own failure: xmlCreatePushParserCtxt frees neither its
    // input stream when the copy of the file name cannot be made.
    bool inLibxmlLoss = false;
    // Before the greeting: the allocations made, and whether the refusal
    // came there; whether the greeting went out.
    long startupAllocations = 0;
    bool startupRefused = false;
    bool greeted = false;
    int loopStatus = 0;
    std::vector<CaptureBuffer::Mark> marks;
    std::string replies;
    std::string errors;

    std::vector<std::string> segments() const
    {
        std::vector<std::string> result;
        std::size_t from = 0;
        for (const CaptureBuffer::Mark& mark : marks) {
            result.push_back(replies.substr(from, mark.length - from));
            from = mark.length;
        }
        result.push_back(replies.substr(from));
        return result;
    }
};

// The server's state as a fresh process has it: what the session leaves
// behind is gone, the model included (a process leaves it at exit).
void clearServer()
{
    resetServerGlobals();
    delete currentModel;
    currentModel = nullptr;
    clearModelTables();
}

// What the greeting's flush records and starts.
struct AtGreeting
{
    refusal::Allocation* recordInto = nullptr;
    std::size_t recordCapacity = 0;
    long refuse = -1;
    long startupAllocations = 0;
    bool startupRefused = false;
    bool greeted = false;
};
AtGreeting atGreeting;

// Runs the session in this process and writes what happened on fd.
void runSession(const refusal::Session& session, const Plan& plan, refusal::Allocation* made, std::size_t capacity,
                int fd)
{
    std::istringstream in(session.requests);
    CaptureBuffer capture;
    capture.text.reserve(1 << 20);
    capture.marks.reserve(4096);
    std::ostream out(&capture);
    std::FILE* errors = std::tmpfile();
    std::fflush(stderr);
    originalErrorFd = dup(2);
    dup2(fileno(errors), 2);
    if (listLeft)
        refusal::trackBlocks(true);
    refusal::printStackAt(stackNumber, originalErrorFd);
    setServerStreams(in, out);
    const long before = refusal::liveBlocks();
    atGreeting = AtGreeting{made, capacity, plan.refuse};
    capture.againAfterReply = plan.againAfterReply;
    capture.counting = [] {
        atGreeting.startupAllocations = refusal::counted();
        atGreeting.startupRefused = refusal::refused();
        atGreeting.greeted = true;
        refusal::refuseAt(atGreeting.refuse);
        refusal::startCounting(atGreeting.recordInto, atGreeting.recordCapacity);
    };
    refusal::refuseAt(plan.beforeGreeting);
    refusal::startCounting();
    const int status = runCommandLoop();
    if (!atGreeting.greeted) {
        atGreeting.startupAllocations = refusal::counted();
        atGreeting.startupRefused = refusal::refused();
    }
    refusal::stopCounting();
    const bool refused = refusal::refused();
    const bool inLibxmlLoss = refusal::refusedWithin("xmlCreatePushParserCtxt");
    const long allocations = refusal::counted();
    setServerStreams(std::cin, std::cout);
    clearServer();
    const long leaked = refusal::liveBlocks() - before;
    if (listLeft) {
        refusal::trackBlocks(false);
        refusal::forEachTracked(
            [](long number, std::size_t bytes, void*) {
                dprintf(originalErrorFd, "left: block of allocation %ld, %zu bytes\n", number, bytes);
            },
            nullptr);
    }

    std::fflush(stderr);
    std::string errorText;
    std::rewind(errors);
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, errors)) > 0)
        errorText.append(buffer, n);

    std::ostringstream report;
    report << status << ' ' << allocations << ' ' << refused << ' ' << inLibxmlLoss << ' ' << leaked << ' '
           << capture.marks.size() << ' ' << capture.text.size() << ' ' << errorText.size() << ' '
           << atGreeting.startupAllocations << ' ' << atGreeting.startupRefused << ' ' << atGreeting.greeted << '\n';
    for (const CaptureBuffer::Mark& mark : capture.marks)
        report << mark.allocations << ' ' << mark.length << ' ' << mark.refusals << '\n';
    report << capture.text << errorText;
    if (made != nullptr) {
        const std::size_t recorded = std::min<std::size_t>(static_cast<std::size_t>(allocations), capacity);
        report.write(reinterpret_cast<const char*>(made), static_cast<std::streamsize>(recorded * sizeof *made));
    }
    const std::string bytes = report.str();
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t w = write(fd, bytes.data() + written, bytes.size() - written);
        if (w <= 0)
            break;
        written += static_cast<std::size_t>(w);
    }
}

struct Child
{
    pid_t pid = -1;
    int fd = -1;
    Plan plan;
    std::string bytes;
};

Child startChild(const refusal::Session& session, const Plan& plan, bool recordMade)
{
    int fds[2];
    if (pipe(fds) != 0) {
        std::perror("pipe");
        std::abort();
    }
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        // A run that hangs is a failure too.
        alarm(120);
        static std::vector<refusal::Allocation> made;
        if (recordMade)
            made.resize(std::size_t(1) << 22);
        // Nothing may leave the child but its report: an exception that
        // escapes the session is an ending of its own.
        try {
            runSession(session, plan, recordMade ? made.data() : nullptr, made.size(), fds[1]);
        } catch (const std::exception& e) {
            const std::string text = std::string("exception ") + e.what();
            (void)!write(fds[1], text.data(), text.size());
            _exit(3);
        } catch (...) {
            _exit(3);
        }
        close(fds[1]);
        _exit(0);
    }
    close(fds[1]);
    Child child;
    child.pid = pid;
    child.fd = fds[0];
    child.plan = plan;
    return child;
}

Report finishChild(Child& child, std::vector<refusal::Allocation>* made)
{
    char buffer[65536];
    ssize_t n;
    while ((n = read(child.fd, buffer, sizeof buffer)) > 0)
        child.bytes.append(buffer, static_cast<std::size_t>(n));
    close(child.fd);
    int status = 0;
    waitpid(child.pid, &status, 0);
    Report report;
    if (WIFSIGNALED(status)) {
        report.ending = "signal " + std::to_string(WTERMSIG(status));
        return report;
    }
    if (WEXITSTATUS(status) != 0 || child.bytes.empty()) {
        report.ending = "exit " + std::to_string(WEXITSTATUS(status)) + " " + child.bytes.substr(0, 200);
        report.replies = child.bytes;
        return report;
    }
    std::istringstream in(child.bytes);
    std::size_t markCount = 0, replyLength = 0, errorLength = 0;
    in >> report.loopStatus >> report.allocations >> report.refused >> report.inLibxmlLoss >> report.leaked >>
        markCount >> replyLength >> errorLength >> report.startupAllocations >> report.startupRefused >> report.greeted;
    in.get();
    for (std::size_t k = 0; k < markCount; ++k) {
        CaptureBuffer::Mark mark{};
        in >> mark.allocations >> mark.length >> mark.refusals;
        report.marks.push_back(mark);
    }
    if (markCount > 0)
        in.get();
    report.replies.resize(replyLength);
    in.read(report.replies.data(), static_cast<std::streamsize>(replyLength));
    report.errors.resize(errorLength);
    in.read(report.errors.data(), static_cast<std::streamsize>(errorLength));
    // Memory that ran out before the greeting ends the loop with 1, which
    // the judge looks at.
    if (report.loopStatus != 0 && report.greeted)
        report.ending = "loop answered " + std::to_string(report.loopStatus);
    if (made != nullptr) {
        made->resize(static_cast<std::size_t>(report.allocations));
        in.read(reinterpret_cast<char*>(made->data()),
                static_cast<std::streamsize>(made->size() * sizeof(refusal::Allocation)));
        made->resize(static_cast<std::size_t>(in.gcount()) / sizeof(refusal::Allocation));
    }
    return report;
}

// "error", one line, ".".
bool isErrorReply(const std::string& reply)
{
    if (reply.rfind("error\n", 0) != 0 || reply.size() < 9 || reply.compare(reply.size() - 3, 3, "\n.\n") != 0)
        return false;
    return std::count(reply.begin(), reply.end(), '\n') == 3;
}

enum class Outcome { Unchanged, OutOfMemory, OtherError, EndedBeforeGreeting, Failure };

struct Verdict
{
    Outcome outcome = Outcome::Failure;
    std::string why;
    std::string message;
    // The diagram package wrote its own line for the exhausted memory.
    bool packageLine = false;
    // libxml2 lost one block of its own.
    bool libxmlLoss = false;
    // A second refusal was made, and how its request's reply came out.
    bool secondMade = false;
    Outcome second = Outcome::Unchanged;
    std::string secondMessage;
};

// Standard error without the diagram package's line for an exhausted
// memory: the package reports each of its errors so, that one included.
std::string withoutPackageLines(const std::string& text)
{
    const std::string line = "CDD Error: -1\n";
    std::string rest;
    std::size_t from = 0;
    for (std::size_t at; (at = text.find(line, from)) != std::string::npos; from = at + line.size())
        rest.append(text, from, at - from);
    rest.append(text, from, std::string::npos);
    return rest;
}

// The segment of the baseline in which allocation k was made.
std::size_t segmentOf(const Report& baseline, long k)
{
    std::size_t c = 0;
    while (c < baseline.marks.size() && baseline.marks[c].allocations <= k)
        ++c;
    return c;
}

std::string shorten(const std::string& text)
{
    std::string shown = text.size() > 300 ? text.substr(0, 300) + "..." : text;
    for (char& ch : shown)
        if (ch == '\n')
            ch = '|';
    return shown;
}

// A reply up to its trace: the "ok" and the verdict line, or the whole
// reply when it has no verdict.
std::string verdictPart(const std::string& reply)
{
    if (reply.rfind("ok\n", 0) != 0)
        return reply;
    const std::size_t end = reply.find('\n', 3);
    return end == std::string::npos ? reply : reply.substr(0, end + 1);
}

// How the reply of a request that met a refusal came out.
Outcome classify(const std::string& got, const std::string& expected, std::string& message)
{
    if (got == expected)
        return Outcome::Unchanged;
    if (got == outOfMemoryReply)
        return Outcome::OutOfMemory;
    if (isErrorReply(got)) {
        message = got.substr(6, got.size() - 9);
        return Outcome::OtherError;
    }
    return Outcome::Failure;
}

// "error", "X: Unknown command", ".".
bool isUnknownCommand(const std::string& reply)
{
    const std::string tail = ": Unknown command\n.\n";
    return isErrorReply(reply) && reply.size() > tail.size() &&
           reply.compare(reply.size() - tail.size(), tail.size(), tail) == 0;
}

// Whether the run's replies are the unrefused run's but for those of the
// requests that met a refusal (run replies c and second; second is
// got.size() when there is none).  After each of them the run may lack
// replies "X: Unknown command" of the unrefused run: a request that fails of
// its own leaves the rest of its lines to be read as commands, and the same
// request running out of memory first has them skipped with it.  The
// unrefused replies that stand where c and second stand go to cBase and
// secondBase; why says what differs.  In the session's random-order window
// a later reply need only keep its verdict: the traces follow the draws of
// the whole process, which a refused request leaves elsewhere.
bool aligned(const refusal::Session& session, const std::vector<std::string>& expected,
             const std::vector<std::string>& got, std::size_t c, std::size_t second, std::size_t& cBase,
             std::size_t& secondBase, std::string& why)
{
    auto same = [&](std::size_t j, std::size_t b) {
        return got[j] == expected[b] || (j > c && b >= session.drawsFrom && b < session.drawsTo &&
                                         verdictPart(got[j]) == verdictPart(expected[b]));
    };
    if (got.size() > expected.size() || c >= got.size())
        return got.size() == expected.size() && std::equal(got.begin(), got.end(), expected.begin());
    const std::size_t dropped = expected.size() - got.size();
    const bool twoRefused = second < got.size() && second != c;
    std::string firstWhy;
    for (std::size_t afterC = 0; afterC <= dropped; ++afterC) {
        const std::size_t afterSecond = dropped - afterC;
        if (!twoRefused && afterSecond != 0)
            continue;
        // The unrefused index of run reply j.
        auto base = [&](std::size_t j) {
            return j <= c ? j : (!twoRefused || j <= second) ? j + afterC : j + afterC + afterSecond;
        };
        bool ok = true;
        for (std::size_t k = 1; ok && k <= afterC; ++k)
            ok = c + k < expected.size() && isUnknownCommand(expected[c + k]);
        for (std::size_t k = 1; ok && twoRefused && k <= afterSecond; ++k)
            ok = base(second) + k < expected.size() && isUnknownCommand(expected[base(second) + k]);
        for (std::size_t j = 0; ok && j < got.size(); ++j) {
            if (j == c || (twoRefused && j == second) || same(j, base(j)))
                continue;
            ok = false;
            if (firstWhy.empty())
                firstWhy = "reply " + std::to_string(j) + " changed after the refusal in reply " + std::to_string(c) +
                           (twoRefused ? " and the second in reply " + std::to_string(second) : "") + ": " +
                           shorten(got[j]) + " where it was " + shorten(expected[base(j)]);
        }
        if (ok) {
            cBase = c;
            secondBase = twoRefused ? base(second) : second;
            return true;
        }
    }
    why = firstWhy;
    return false;
}

// A run refused before the greeting: it ends at once with status 1, no
// reply and one line on standard error, or (a refusal absorbed) serves the
// session as the unrefused run does.
Verdict judgeBeforeGreeting(const Report& baseline, const Report& run)
{
    Verdict verdict;
    if (!run.ending.empty()) {
        verdict.why = run.ending;
    } else if (!run.startupRefused) {
        verdict.why = "the refusal did not happen";
    } else if (run.greeted) {
        if (run.errors != baseline.errors)
            verdict.why = "greeted after the refusal, standard error: " + shorten(run.errors);
        else if (run.replies != baseline.replies)
            verdict.why = "greeted after the refusal, and the replies changed: " + shorten(run.replies);
        else
            verdict.outcome = Outcome::Unchanged;
    } else if (run.loopStatus != 1) {
        verdict.why = "loop answered " + std::to_string(run.loopStatus) + " before the greeting";
    } else if (!run.replies.empty()) {
        verdict.why = "written before the greeting: " + shorten(run.replies);
    } else if (run.errors.empty() || std::count(run.errors.begin(), run.errors.end(), '\n') != 1 ||
               run.errors.back() != '\n') {
        verdict.why = "standard error is not one line: " + shorten(run.errors);
    } else {
        verdict.outcome = Outcome::EndedBeforeGreeting;
        verdict.message = run.errors.substr(0, run.errors.size() - 1);
    }
    return verdict;
}

Verdict judge(const refusal::Session& session, const Report& baseline, const Report& run, const Plan& plan)
{
    if (plan.beforeGreeting >= 0)
        return judgeBeforeGreeting(baseline, run);
    Verdict verdict;
    if (!run.ending.empty()) {
        verdict.why = run.ending;
        return verdict;
    }
    if (!run.refused) {
        verdict.why = "the refusal did not happen";
        return verdict;
    }
    const std::vector<std::string> expected = baseline.segments();
    const std::vector<std::string> got = run.segments();
    const std::size_t c = segmentOf(baseline, plan.refuse);
    // The request that met the second refusal, if one was made: the first
    // flush that counts two.
    std::size_t second = got.size();
    for (std::size_t m = 0; m < run.marks.size(); ++m)
        if (run.marks[m].refusals >= 2) {
            second = m;
            break;
        }
    verdict.secondMade = second < got.size();
    std::size_t cBase = c, secondBase = second;
    if (!aligned(session, expected, got, c, second, cBase, secondBase, verdict.why)) {
        if (verdict.why.empty())
            verdict.why = "replies out of step: " + std::to_string(got.size()) + " flushes where there were " +
                          std::to_string(expected.size()) + "; at reply " + std::to_string(c) + ": " +
                          shorten(c < got.size() ? got[c] : "") +
                          (c + 1 < got.size() ? " then " + shorten(got[c + 1]) : "");
        return verdict;
    }
    if (run.errors != baseline.errors) {
        if (withoutPackageLines(run.errors) != baseline.errors) {
            verdict.why = "standard error: " + shorten(run.errors);
            return verdict;
        }
        verdict.packageLine = true;
    }
    if (run.leaked != baseline.leaked) {
        if (!(run.inLibxmlLoss && run.leaked == baseline.leaked + 1)) {
            verdict.why = std::to_string(run.leaked - baseline.leaked) + " blocks lost";
            return verdict;
        }
        verdict.libxmlLoss = true;
    }
    if (c >= got.size()) {
        verdict.outcome = Outcome::Unchanged;
        return verdict;
    }
    verdict.outcome = classify(got[c], expected[cBase], verdict.message);
    if (verdict.outcome == Outcome::Failure) {
        verdict.why = "reply " + std::to_string(c) + ": " + shorten(got[c]) + " where it was " + shorten(expected[c]);
        return verdict;
    }
    if (verdict.secondMade && second != c) {
        verdict.second = classify(got[second], expected[secondBase], verdict.secondMessage);
        if (verdict.second == Outcome::Failure) {
            verdict.outcome = Outcome::Failure;
            verdict.why = "reply " + std::to_string(second) + " (the second refusal): " + shorten(got[second]) +
                          " where it was " + shorten(expected[secondBase]);
        }
    } else if (verdict.secondMade) {
        verdict.second = verdict.outcome;
    }
    return verdict;
}

// The allocations the sample refuses: every one of 1 KB or more, the first
// one each place makes (a place that allocates only once or twice, say a
// work list kept for the whole process, is met), and a stride over the
// rest, so that each session costs about `budget` runs more than those.
// A thin session takes fewer: a smaller budget, only blocks of `large`
// bytes or more all, and the first allocation only of places that no
// session sampled before it in this process.
std::vector<long> sample(const std::vector<refusal::Allocation>& made, std::size_t budget, uint32_t large = 1024,
                         bool thin = false)
{
    // The places of every session sampled so far.
    static std::set<uint32_t> sampledBefore;
    std::vector<long> chosen;
    std::size_t small = 0;
    for (const refusal::Allocation& allocation : made)
        if (allocation.bytes < large)
            ++small;
    const std::size_t stride = std::max<std::size_t>(1, small / std::max<std::size_t>(1, budget));
    std::set<uint32_t> places;
    std::size_t seen = 0;
    for (std::size_t k = 0; k < made.size(); ++k) {
        const bool first = places.insert(made[k].site).second && !(thin && sampledBefore.count(made[k].site) != 0);
        if (made[k].bytes >= large)
            chosen.push_back(static_cast<long>(k));
        else if (seen++ % stride == stride / 2 || first)
            chosen.push_back(static_cast<long>(k));
    }
    sampledBefore.insert(places.begin(), places.end());
    return chosen;
}

struct Tally
{
    long runs = 0;
    long unchanged = 0;
    long outOfMemory = 0;
    long otherError = 0;
    long endedBeforeGreeting = 0;
    long packageLines = 0;
    long libxmlLosses = 0;
    // Runs that refuse again after the reply: the second refusal's request.
    long secondMade = 0;
    long secondOutOfMemory = 0;
    long secondOtherError = 0;
    long secondUnchanged = 0;
    std::map<std::string, long> messages;
    std::vector<std::string> failures;
};

void count(Tally& tally, const Verdict& verdict, const Plan& plan, const std::vector<refusal::Allocation>& made)
{
    ++tally.runs;
    if (verdict.packageLine)
        ++tally.packageLines;
    if (verdict.libxmlLoss)
        ++tally.libxmlLosses;
    switch (verdict.outcome) {
    case Outcome::Unchanged:
        ++tally.unchanged;
        break;
    case Outcome::OutOfMemory:
        ++tally.outOfMemory;
        break;
    case Outcome::OtherError:
        ++tally.otherError;
        ++tally.messages[verdict.message];
        break;
    case Outcome::EndedBeforeGreeting:
        ++tally.endedBeforeGreeting;
        ++tally.messages[verdict.message];
        break;
    case Outcome::Failure: {
        const long k = plan.beforeGreeting >= 0 ? plan.beforeGreeting : plan.refuse;
        const std::string size = plan.beforeGreeting < 0 && static_cast<std::size_t>(k) < made.size()
                                     ? " (" + std::to_string(made[static_cast<std::size_t>(k)].bytes) + " bytes)"
                                     : std::string(" (before the greeting)");
        tally.failures.push_back("allocation " + std::to_string(k) + size + ": " + verdict.why);
        return;
    }
    }
    if (!verdict.secondMade)
        return;
    ++tally.secondMade;
    if (verdict.second == Outcome::OutOfMemory) {
        ++tally.secondOutOfMemory;
    } else if (verdict.second == Outcome::OtherError) {
        ++tally.secondOtherError;
        ++tally.messages[verdict.secondMessage];
    } else {
        ++tally.secondUnchanged;
    }
}

void refuseAll(const refusal::Session& session, const Report& baseline, const std::vector<refusal::Allocation>& made,
               const std::vector<Plan>& plans, Tally& tally)
{
    std::vector<Child> running;
    std::size_t next = 0;
    while (next < plans.size() || !running.empty()) {
        while (next < plans.size() && running.size() < static_cast<std::size_t>(jobs))
            running.push_back(startChild(session, plans[next++], false));
        // The oldest child first: the children finish in about that order.
        Child& child = running.front();
        const Report run = finishChild(child, nullptr);
        count(tally, judge(session, baseline, run, child.plan), child.plan, made);
        running.erase(running.begin());
    }
}

const refusal::Session* findSession(const std::string& name)
{
    static const std::vector<refusal::Session> all = refusal::sessions();
    for (const refusal::Session& session : all)
        if (name == session.name)
            return &session;
    return nullptr;
}

Report baselineOf(const refusal::Session& session, std::vector<refusal::Allocation>& made)
{
    Child child = startChild(session, Plan{}, true);
    return finishChild(child, &made);
}

// What a test refuses in each run.
enum class Mode {
    // One allocation of the session.
    Once,
    // One allocation, and again the one `againAfter` after the first
    // out-of-memory reply.
    AgainAfterReply,
    // One allocation before the greeting: every one of them, sample or not.
    BeforeGreeting,
};

void runRefusals(const char* name, Mode mode = Mode::Once, std::size_t budget = 400)
{
    const refusal::Session* session = findSession(name);
    ASSERT_NE(session, nullptr);
    std::vector<refusal::Allocation> made;
    const Report baseline = baselineOf(*session, made);
    ASSERT_EQ(baseline.ending, "") << baseline.replies;
    ASSERT_TRUE(baseline.greeted);
    ASSERT_EQ(baseline.loopStatus, 0);
    ASSERT_EQ(baseline.errors, "") << "the session writes on standard error without a refusal";
    ASSERT_EQ(made.size(), static_cast<std::size_t>(baseline.allocations));
    // The unrefused session is what a client sees: no reply of it is an
    // error of memory.
    ASSERT_EQ(baseline.replies.find("Out of memory"), std::string::npos);

    std::vector<Plan> plans;
    std::string title = name;
    long allocations = baseline.allocations;
    if (mode == Mode::BeforeGreeting) {
        title += ", before the greeting";
        allocations = baseline.startupAllocations;
        for (long k = 0; k < baseline.startupAllocations; ++k)
            plans.push_back(Plan{-1, 0, k});
    } else {
        std::vector<long> numbers;
        if (refuseEvery) {
            for (long k = 0; k < baseline.allocations; ++k)
                numbers.push_back(k);
        } else {
            numbers = session->sampleBudget == 0 ? sample(made, budget)
                                                 : sample(made, session->sampleBudget, session->sampleLarge, true);
        }
        if (mode == Mode::AgainAfterReply) {
            title += ", refused again after the reply";
            // What is tried is the second refusal: a quarter of the first
            // ones is enough of a sample to make it at every kind of request.
            if (!refuseEvery) {
                std::vector<long> some;
                for (std::size_t k = 0; k < numbers.size(); k += 4)
                    some.push_back(numbers[k]);
                numbers.swap(some);
            }
        }
        for (long k : numbers)
            plans.push_back(Plan{k, mode == Mode::AgainAfterReply ? againAfter : 0, -1});
    }
    Tally tally;
    refuseAll(*session, baseline, made, plans, tally);
    std::cout << title << ": " << allocations << " allocations in the session, " << tally.runs
              << " refused: " << tally.outOfMemory << " out-of-memory replies, " << tally.otherError
              << " other error replies, " << tally.endedBeforeGreeting << " ended before the greeting, "
              << tally.unchanged << " unchanged, " << tally.failures.size() << " failures; " << tally.packageLines
              << " with the diagram package's own line, " << tally.libxmlLosses
              << " with the block libxml2 loses in xmlCreatePushParserCtxt\n";
    if (mode == Mode::AgainAfterReply)
        std::cout << "  second refusals: " << tally.secondMade << " made: " << tally.secondOutOfMemory
                  << " out-of-memory replies, " << tally.secondOtherError << " other error replies, "
                  << tally.secondUnchanged << " unchanged\n";
    for (const auto& [message, count] : tally.messages)
        std::cout << "  " << count << " x error \"" << message << "\"\n";
    std::size_t shown = 0;
    for (const std::string& failure : tally.failures) {
        if (shown++ == failuresShown) {
            std::cout << "  ...\n";
            break;
        }
        std::cout << "  " << failure << '\n';
    }
    EXPECT_TRUE(tally.failures.empty()) << tally.failures.size() << " refused runs went wrong";
    if (mode == Mode::AgainAfterReply) {
        EXPECT_GT(tally.secondMade, 0) << "no run refused a second allocation";
    }
    if (mode == Mode::BeforeGreeting) {
        EXPECT_GT(tally.endedBeforeGreeting, 0) << "no refusal before the greeting ended the server";
    }
}

// NAME:K refuses allocation K of the session, NAME:K+E also the E-th
// allocation after the first out-of-memory reply, NAME:^K allocation K
// before the greeting.
void runOne(const std::string& spec)
{
    const std::size_t colon = spec.find(':');
    const refusal::Session* session = findSession(spec.substr(0, colon));
    if (session == nullptr || colon == std::string::npos) {
        std::cerr << "--only=NAME:K with NAME one of the sessions\n";
        return;
    }
    Plan plan;
    const char* number = spec.c_str() + colon + 1;
    if (*number == '^') {
        plan.beforeGreeting = std::atol(number + 1);
    } else {
        plan.refuse = std::atol(number);
        if (const char* plus = std::strchr(number, '+'))
            plan.againAfterReply = std::atol(plus + 1);
    }
    const long k = plan.beforeGreeting >= 0 ? plan.beforeGreeting : plan.refuse;
    std::vector<refusal::Allocation> made;
    listLeft = true;
    dprintf(2, "unrefused run:\n");
    const Report baseline = baselineOf(*session, made);
    dprintf(2, "refused run:\n");
    Child child = startChild(*session, plan, false);
    const Report run = finishChild(child, nullptr);
    const Verdict verdict = judge(*session, baseline, run, plan);
    if (plan.beforeGreeting >= 0)
        std::cout << "allocation " << k << " of " << baseline.startupAllocations << " before the greeting\n";
    else
        std::cout << "allocation " << k << " of " << baseline.allocations << " ("
                  << (static_cast<std::size_t>(k) < made.size() ? made[static_cast<std::size_t>(k)].bytes : 0)
                  << " bytes), in reply " << segmentOf(baseline, k) << "\n";
    std::cout << "verdict: "
              << (verdict.outcome == Outcome::Failure               ? "failure: " + verdict.why
                  : verdict.outcome == Outcome::Unchanged           ? std::string("unchanged")
                  : verdict.outcome == Outcome::OutOfMemory         ? std::string("out-of-memory reply")
                  : verdict.outcome == Outcome::EndedBeforeGreeting ? "ended before the greeting: " + verdict.message
                                                                    : "error reply " + verdict.message)
              << (verdict.secondMade ? ", a second refusal made" : "") << "\n";
    for (std::size_t m = 1; m < run.marks.size(); ++m)
        if (run.marks[m].refusals >= 2 && run.marks[m - 1].refusals < 2)
            std::cout << "second refusal between allocations " << run.marks[m - 1].allocations << " and "
                      << run.marks[m].allocations << " of the refused run, in reply " << m << "\n";
    const std::vector<std::string> expected = baseline.segments();
    const std::vector<std::string> got = run.segments();
    for (std::size_t s = 0; s < std::max(expected.size(), got.size()); ++s) {
        const std::string e = s < expected.size() ? expected[s] : "(none)";
        const std::string g = s < got.size() ? got[s] : "(none)";
        if (e != g)
            std::cout << "--- reply " << s << " unrefused:\n" << e << "--- refused:\n" << g;
    }
    std::cout << "leaked " << run.leaked << " (unrefused " << baseline.leaked << ")\n";
    if (!run.errors.empty())
        std::cout << "standard error:\n" << run.errors;
    if (!run.ending.empty())
        std::cout << "ending: " << run.ending << "\n" << run.replies;
}

}  // namespace

TEST(AllocationRefusal, Commands)
{
    runRefusals("commands");
}

TEST(AllocationRefusal, Searches)
{
    runRefusals("searches");
}

TEST(AllocationRefusal, Variants)
{
    runRefusals("variants");
}

TEST(AllocationRefusal, Liveness)
{
    runRefusals("liveness");
}

// Requests that fail before and after ones that run out.
TEST(AllocationRefusal, Failures)
{
    runRefusals("failures", Mode::Once, 200);
}

// Exhausted memory again as soon as the server has answered it once.
TEST(AllocationRefusal, FailuresAgain)
{
    runRefusals("failures", Mode::AgainAfterReply, 150);
}

// A reply deflated as it grows, refused at each of its blocks.
TEST(AllocationRefusal, LongReply)
{
    runRefusals("longreply", Mode::Once, 100);
}

// The streams' buffers, the loader's tables, libxml2's own.
TEST(AllocationRefusal, BeforeTheGreeting)
{
    runRefusals("failures", Mode::BeforeGreeting);
}

TEST(AllocationRefusal, Language)
{
    runRefusals("language");
}

TEST(AllocationRefusal, Orders)
{
    runRefusals("orders");
}

TEST(AllocationRefusal, Reductions)
{
    runRefusals("reductions");
}

TEST(AllocationRefusal, Boundaries)
{
    runRefusals("boundaries");
}

TEST(AllocationRefusal, Simulation)
{
    runRefusals("simulation");
}

// A chain index built, queried and erased from.
TEST(AllocationRefusal, Indexed)
{
    runRefusals("indexed");
}

// Properties past the limit of their forms, taken whole in their order.
TEST(AllocationRefusal, Whole)
{
    runRefusals("whole");
}

int main(int argc, char** argv)
{
    refusal::install();
    // The standard streams stay as the process starts: the command loop
    // sets them up itself, numbered and refused as the rest of its start.
    testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--every")
            refuseEvery = true;
        else if (arg.rfind("--only=", 0) == 0)
            onlyRun = arg.substr(7);
        else if (arg.rfind("--script=", 0) == 0)
            scriptOf = arg.substr(9);
        else if (arg.rfind("--stack=", 0) == 0)
            stackNumber = std::atol(arg.c_str() + 8);
        else if (arg.rfind("--show=", 0) == 0)
            failuresShown = static_cast<std::size_t>(std::atol(arg.c_str() + 7));
        else if (arg.rfind("--then=", 0) == 0)
            againAfter = std::max(1L, std::atol(arg.c_str() + 7));
        else if (arg.rfind("--jobs=", 0) == 0)
            jobs = std::max(1, std::atoi(arg.c_str() + 7));
    }
    if (!scriptOf.empty()) {
        if (const refusal::Session* session = findSession(scriptOf))
            std::cout << session->requests;
        return 0;
    }
    if (!onlyRun.empty()) {
        runOne(onlyRun);
        return 0;
    }
    return RUN_ALL_TESTS();
}
