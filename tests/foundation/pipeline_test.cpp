/*
 * Checks how pipeline stages pass on broadcasts and items. Recorder appends each call it receives
 * to a shared Log, so a test compares the order of calls, and Compound lets a test choose a
 * compound filter's members. The tests cover member order and deletion, pushes through filters,
 * repeaters, forks and an observer, and collections that gain members while a broadcast over them
 * is running.
 */
#include "foundation/pipeline.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using pipeline::Connectable;
using pipeline::Sink;

using Log = std::vector<std::string>;

// Grower compares a key with keyA by pointer, so a broadcast must pass on this very pointer and
// not an equal string.
const char* const keyA = "key-a";
const char* const keyB = "key-b";

// A stage that logs every call it receives.
struct Recorder : pipeline::PureSink<int>
{
    // answer is the value push returns, which lets a test pick each sink's result.
    Recorder(Log& log, std::string name, bool answer = true) : log(log), name(std::move(name)), answer(answer) {}
    ~Recorder() override { log.push_back("~" + name); }
    void start() override { log.push_back(name + ".start"); }
    void finish() override { log.push_back(name + ".finish"); }
    void setProperty(const char* key, void*) override { log.push_back(name + "." + key); }
    bool push(int* item) override
    {
        log.push_back(name + ".push " + std::to_string(*item));
        return answer;
    }

    Log& log;
    std::string name;
    bool answer;
};

// A compound filter whose members the test chooses; items go straight on.
struct Compound : pipeline::CompoundFilter<int, int>
{
    // Members added here belong to the compound, and deleting the compound deletes each of them,
    // as the next test checks.
    void add(Connectable* stage) { members.add(stage); }
    // Forwards the item to output, the sink connected most recently.
    bool push(int* item) override { return output->push(item); }
};

TEST(Pipeline, AStageThatOverridesNothingIgnoresEverything)
{
    struct Plain : pipeline::PureSink<int>
    {
        bool push(int*) override { return true; }
    } plain;
    Connectable& stage = plain;
    int value = 0;
    // Calling through Connectable reaches the default start, setProperty and finish, and the test
    // expects them to leave the value untouched.
    stage.start();
    stage.setProperty(keyA, &value);
    stage.finish();
    EXPECT_TRUE(plain.push(&value));
    EXPECT_EQ(0, value);
}

TEST(Pipeline, CompoundFilterServesNewestFirstAndDeletesEachOnce)
{
    Log log;
    {
        auto* compound = new Compound;
        compound->add(new Recorder(log, "a"));
        compound->add(new Recorder(log, "b"));
        compound->add(new Recorder(log, "c"));
        Connectable* stage = compound;
        stage->setProperty(keyA, nullptr);
        stage->start();
        stage->finish();
        delete stage;
    }
    // Each broadcast and the deletion reach the members newest first: c was added last and is
    // served first every time.
    EXPECT_EQ((Log{"c.key-a", "b.key-a", "a.key-a", "c.start", "b.start", "a.start", "c.finish", "b.finish", "a.finish",
                   "~c", "~b", "~a"}),
              log);
}

TEST(Pipeline, AbstractFilterPushesIntoItsLatestOutput)
{
    Log log;
    Recorder first(log, "first"), second(log, "second", false);
    Compound filter;
    filter.connect(&first);
    int item = 7;
    EXPECT_TRUE(filter.push(&item));
    // Connecting again replaces the output, and the second sink's false answer becomes the
    // filter's result.
    filter.connect(&second);
    EXPECT_FALSE(filter.push(&item));
    EXPECT_EQ((Log{"first.push 7", "second.push 7"}), log);
}

TEST(Pipeline, RepeaterCallsEverySinkAndAnswersTheirConjunction)
{
    struct Case
    {
        std::vector<bool> answers;
        bool result;
    };
    // With no sinks the result is true. A single false makes the result false, but the sinks after
    // it are still called.
    const Case cases[] = {
        {{}, true},           {{true}, true}, {{false}, false}, {{true, false, true}, false}, {{false, false}, false},
        {{true, true}, true},
    };
    for (const Case& c : cases) {
        Log log;
        std::vector<std::unique_ptr<Recorder>> sinks;
        pipeline::Repeater<int> repeater;
        for (size_t i = 0; i < c.answers.size(); ++i) {
            sinks.push_back(std::make_unique<Recorder>(log, "s" + std::to_string(i), c.answers[i]));
            repeater.connect(sinks.back().get());
        }
        int item = 1;
        EXPECT_EQ(c.result, repeater.push(&item));
        Log expected;
        // Counts down because the repeater calls its sinks newest connected first.
        for (size_t i = c.answers.size(); i-- > 0;) {
            expected.push_back("s" + std::to_string(i) + ".push 1");
        }
        EXPECT_EQ(expected, log);
    }
}

TEST(Pipeline, ForksSendToThenOrElseAndAnswerTheSecondPush)
{
    struct Case
    {
        bool condition;
        bool thenAnswer;
        bool elseAnswer;
        Log calls;
        bool result;
    };
    const Case cases[] = {
        {true, true, false, {"cond.push 5", "then.push 5"}, true},
        {true, false, true, {"cond.push 5", "then.push 5"}, false},
        {false, true, false, {"cond.push 5", "else.push 5"}, false},
        {false, false, true, {"cond.push 5", "else.push 5"}, true},
    };
    for (const Case& c : cases) {
        Log log;
        Recorder condition(log, "cond", c.condition), then(log, "then", c.thenAnswer),
            otherwise(log, "else", c.elseAnswer);
        // The fork pushes to the condition stage set by connect, then to then or otherwise
        // depending on that answer. It returns the branch's answer and never the condition's.
        pipeline::IfThenElseFork<int> fork(&then, &otherwise);
        fork.connect(&condition);
        int item = 5;
        EXPECT_EQ(c.result, fork.push(&item));
        EXPECT_EQ(c.calls, log);

        Log thenLog;
        Recorder thenOnly(thenLog, "then", c.thenAnswer), conditionOnly(thenLog, "cond", c.condition);
        pipeline::IfThenFork<int> ifThen(&thenOnly);
        ifThen.connect(&conditionOnly);
        // IfThenFork has no else branch: a false condition stops the item there, and the push
        // answers false.
        EXPECT_EQ(c.condition && c.thenAnswer, ifThen.push(&item));
        EXPECT_EQ(c.condition ? (Log{"cond.push 5", "then.push 5"}) : (Log{"cond.push 5"}), thenLog);
    }
}

// beforePush can refuse an item before it reaches the output. afterPush receives the output's
// answer and returns the filter's result, which flip inverts.
struct Watcher : pipeline::ObservableFilter<int>::Observer
{
    Watcher(Log& log, bool admit, bool flip) : log(log), admit(admit), flip(flip) {}
    bool beforePush(int* item) override
    {
        log.push_back("before " + std::to_string(*item));
        return admit;
    }
    bool afterPush(bool accepted) override
    {
        log.push_back(std::string("after ") + (accepted ? "true" : "false"));
        return flip ? !accepted : accepted;
    }
    Log& log;
    bool admit, flip;
};

TEST(Pipeline, ObservableFilterAsksItsObserverAroundThePush)
{
    struct Case
    {
        bool admit;
        bool outputAnswer;
        bool flip;
        Log calls;
        bool result;
    };
    // A refusal skips both the output and afterPush and answers false. The last case shows that
    // afterPush, not the output, decides the result.
    const Case cases[] = {
        {false, true, false, {"before 3"}, false},
        {true, true, false, {"before 3", "out.push 3", "after true"}, true},
        {true, false, false, {"before 3", "out.push 3", "after false"}, false},
        {true, false, true, {"before 3", "out.push 3", "after false"}, true},
    };
    for (const Case& c : cases) {
        Log log;
        Watcher watcher(log, c.admit, c.flip);
        Recorder out(log, "out", c.outputAnswer);
        pipeline::ObservableFilter<int> filter(&watcher);
        filter.connect(&out);
        int item = 3;
        EXPECT_EQ(c.result, filter.push(&item));
        EXPECT_EQ(c.calls, log);
    }
}

TEST(Pipeline, FunctionToSinkAdapterCallsTheBoundMember)
{
    struct Owner
    {
        std::vector<int> seen;
        bool even(int* x)
        {
            seen.push_back(*x);
            return *x % 2 == 0;
        }
    } owner;
    pipeline::FunctionToSinkAdapter<Owner, int> adapter(&owner, &Owner::even);
    Sink<int>& sink = adapter;
    int two = 2, three = 3;
    EXPECT_TRUE(sink.push(&two));
    EXPECT_FALSE(sink.push(&three));
    EXPECT_EQ((std::vector<int>{2, 3}), owner.seen);
}

TEST(Pipeline, BufferHoldsItemsForOutput)
{
    struct Fifo : pipeline::Buffer<int, int>
    {
        std::vector<int> items;
        bool push(int* item) override
        {
            items.push_back(*item);
            return true;
        }
        bool get(int& out) override
        {
            if (items.empty()) {
                return false;
            }
            out = items.front();
            items.erase(items.begin());
            return true;
        }
        int size() override { return static_cast<int>(items.size()); }
    } fifo;
    int a = 1, b = 2, out = 0;
    fifo.push(&a);
    fifo.push(&b);
    EXPECT_EQ(2, fifo.size());
    EXPECT_TRUE(fifo.get(out));
    EXPECT_EQ(1, out);
    EXPECT_TRUE(fifo.get(out));
    EXPECT_FALSE(fifo.get(out));
}

// On keyA adds a recorder to the compound that owns it and sends keyB to
// that compound; when asked to, adds a recorder when first started.
struct Grower : Connectable
{
    Grower(Log& log, Compound& owner, bool growOnStart) : log(log), owner(owner), growOnStart(growOnStart) {}
    void setProperty(const char* key, void* value) override
    {
        log.push_back(std::string("grower.") + key);
        // Only the keyA pointer itself triggers growth, so the keyB sent back through the owner is
        // only logged.
        if (key == keyA) {
            owner.add(new Recorder(log, "late" + std::to_string(++added)));
            // Starts a second broadcast over the owner while the owner's broadcast that delivered
            // keyA is still running.
            owner.setProperty(keyB, value);
        }
    }
    void start() override
    {
        log.push_back("grower.start");
        // started++ == 0 holds only on the first start, so later starts add nothing.
        if (growOnStart && started++ == 0) {
            owner.add(new Recorder(log, "started"));
        }
    }
    Log& log;
    Compound& owner;
    bool growOnStart;
    int added = 0;
    int started = 0;
};

TEST(Pipeline, BroadcastReachesNestedStagesAndStagesAddedMeanwhile)
{
    Log log;
    {
        Compound outer;
        auto* inner = new Compound;
        inner->add(new Recorder(log, "x"));
        inner->add(new Grower(log, *inner, false));
        inner->add(new Recorder(log, "y"));
        outer.add(new Recorder(log, "a"));
        outer.add(inner);
        outer.add(new Recorder(log, "b"));

        outer.setProperty(keyA, nullptr);
        // Trace: outer serves b, then inner, then a. Inner serves y, then grower; grower's keyA
        // adds late1 and sends keyB over inner, whose members are now late1, y, grower and x. Back
        // in the keyA broadcast, x comes next, then late1, which joined meanwhile and is served
        // after the members that were already there.
        EXPECT_EQ((Log{"b.key-a", "y.key-a", "grower.key-a",
                       // keyB sent by the grower to its own collection
                       "late1.key-b", "y.key-b", "grower.key-b", "x.key-b", "x.key-a",
                       // added while the broadcast ran, and served by it
                       "late1.key-a", "a.key-a"}),
                  log);

        log.clear();
        outer.start();
        // late1 is now inner's newest member, so a plain broadcast serves it first.
        EXPECT_EQ((Log{"b.start", "late1.start", "y.start", "grower.start", "x.start", "a.start"}), log);

        // A stage that adds a member of its own collection when started.
        log.clear();
        Compound self;
        self.add(new Recorder(log, "r"));
        self.add(new Grower(log, self, true));
        self.start();
        self.start();
        // First start: grower adds started, r follows, and started is reached at the end of the
        // same broadcast. Second start: started is newest and goes first, and grower adds nothing.
        EXPECT_EQ((Log{"grower.start", "r.start", "started.start", "started.start", "grower.start", "r.start"}), log);
        log.clear();
    }
    // self is declared later, so it is destroyed before outer. inner is deleted between b and a
    // and takes its own members with it; grower and the compounds log nothing.
    EXPECT_EQ((Log{"~started", "~r", "~b", "~late1", "~y", "~x", "~a"}), log);
}

TEST(Pipeline, CollectionSkipsEmptyMembers)
{
    Log log;
    pipeline::ConnectableCollection collection;
    collection.add(new Recorder(log, "a"));
    // A null member is accepted and skipped by each broadcast.
    collection.add(nullptr);
    collection.startAll();
    collection.deleteAll();
    EXPECT_TRUE(collection.empty());
    // After deleteAll the collection is empty, so this finishes nothing; a was never finished.
    collection.finishAll();
    EXPECT_EQ((Log{"a.start", "~a"}), log);
}

}  // namespace
