// Every passed/waiting list against a brute-force record of what was pushed
// and handed out, over fixed random operation sequences.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/lists/pwlist.h"
#include "engine/lists/sweepline.h"
#include "engine/stages/tracestore.h"
#include "lists_fixture.h"

namespace {

class IntegerA : public Expression
{
public:
    void accept(ExpressionVisitor&) override {}
    int32_t evaluate(PublicState* state) override { return state->getIntegers()[0]; }
};

struct ListKind
{
    const char* name;
    int kind;  // 0 simple DBM, 1 simple hull, 2 bit state, 3 sweep line, 4 sweep line with a measure
    int order;
};

class RandomLists : public ListsTest
{
protected:
    std::unique_ptr<PassedWaitingList> make(const ListKind& k)
    {
        PassedWaitingList* list = nullptr;
        if (k.kind <= 1)
            list = createSimplePassedWaitingList(static_cast<OrderKind>(k.order), static_cast<SetKind>(k.kind));
        else if (k.kind == 2)
            list = createBitStateHashingPassedWaitingList(static_cast<OrderKind>(k.order));
        else {
            std::list<System::ProgressMeasure> progress;
            if (k.kind == 4)
                progress.push_back({ObjectHandle<Expression>(), ObjectHandle<Expression>(new IntegerA())});
            list = createSweepLinePassedWaitingList(static_cast<OrderKind>(k.order), SetKind::Dbm, progress);
        }
        // Large enough that the few hundred states of a run never share a bit.
        int32_t bits = 1 << 26;
        list->setProperty(PropertyKey::PASSEDSIZE, &bits);
        configure(*list);
        return std::unique_ptr<PassedWaitingList>(list);
    }

    // A state from a small space, so that coverings and widenings are common;
    // a dense space of four states makes explored states come back often.
    GlobalState* randomState(std::mt19937& random, bool dense)
    {
        auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
        if (dense) {
            GlobalState* s = state(0, pick(2), 0, {});
            region::constrain(s->zone, 1, 0, 1 + pick(2), false);
            return s;
        }
        std::vector<Bound> bounds;
        if (pick(2) == 0)
            bounds.push_back(upper(1, 1 + pick(4)));
        if (pick(2) == 0)
            bounds.push_back(lower(2, pick(3)));
        if (pick(3) == 0)
            bounds.push_back(Bound{1, 2, pick(3) - 1, false});
        GlobalState* s = state(pick(2), pick(3), pick(2), {});
        for (const Bound& c : bounds)
            region::constrain(s->zone, c.i, c.j, c.bound, c.strict);
        return s;
    }

    static bool sameDiscrete(const GlobalState* a, const GlobalState* b)
    {
        return a->getLocation(0) == b->getLocation(0) && a->integers->get(0) == b->integers->get(0) &&
               a->integers->get(1) == b->integers->get(1);
    }
    static bool includes(const GlobalState* big, const GlobalState* small)
    {
        return sameDiscrete(big, small) &&
               (region::relation(big->zone, small->zone) & ZoneRelation::Superset) == ZoneRelation::Superset;
    }
};

// Runs the first `length` operations of a seeded sequence on a fresh list,
// then drains it: every pushed state must be covered by a handed-out one,
// and every handed-out state must be made of pushed states.
TEST_F(RandomLists, EveryPushedStateIsExploredOrWaiting)
{
    const std::vector<ListKind> kinds = {
        {"dbm bfs", 0, 0},
        {"dbm dfs", 0, 1},
        {"hull bfs", 1, 0},
        {"bit state bfs", 2, 0},
        {"bit state dfs", 2, 1},
        {"bit state priority", 2, 2},
        {"sweep line", 3, 0},
        {"sweep line measured", 4, 0},
        {"sweep line measured dfs", 4, 1},
    };
    const int operations = 48;
    for (const ListKind& kind : kinds)
        for (unsigned seed = 1; seed <= 4; ++seed)
            for (int length = 2; length <= operations; length += 5) {
                SCOPED_TRACE(std::string(kind.name) + " seed " + std::to_string(seed) + " length " +
                             std::to_string(length));
                std::mt19937 random(seed);
                auto list = make(kind);
                std::vector<GlobalState*> pushed;
                std::vector<GlobalState*> explored;
                auto takeOne = [&]() {
                    GlobalStateReference* ref = nullptr;
                    if (!list->get(ref))
                        return false;
                    GlobalState* s = blank();
                    ref->get(s);
                    ref->release(false);
                    explored.push_back(s);
                    // Exact sets hand out exactly a pushed state; the hull
                    // one a zone around pushed states of its discrete part.
                    bool made = false;
                    for (GlobalState* p : pushed)
                        made = made || (kind.kind == 1 ? includes(s, p) : includes(s, p) && includes(p, s));
                    EXPECT_TRUE(made) << "a handed-out state was never pushed";
                    return true;
                };
                for (int op = 0; op < length; ++op) {
                    if (random() % 3 != 0) {
                        GlobalState* s = randomState(random, seed % 2 == 0);
                        list->push(s);
                        pushed.push_back(s);
                    } else {
                        takeOne();
                    }
                }
                int guard = 0;
                while (takeOne())
                    ASSERT_LT(++guard, 10000) << "the list never empties";
                EXPECT_EQ(list->size(), 0);
                for (GlobalState* p : pushed) {
                    bool covered = false;
                    for (GlobalState* e : explored)
                        covered = covered || includes(e, p);
                    EXPECT_TRUE(covered) << "a pushed state was never explored";
                }
            }
}

// The trace entry of a state the list refuses is overwritten by the next
// store; that of a kept state stays.
TEST_F(RandomLists, EveryListTellsTheTraceStoreWhatItKept)
{
    const std::vector<ListKind> kinds = {{"dbm", 0, 0}, {"hull", 1, 0}, {"bit state", 2, 0}, {"sweep line", 4, 0}};
    const Transition* edges[] = {nullptr};
    for (const ListKind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        ObjectHandle<MemoryTraceStore> store(new MemoryTraceStore());
        auto list = make(kind);
        list->setProperty(PropertyKey::TRACESTORE, static_cast<TraceStore*>(store.get()));
        const int32_t root = store->store(nullptr, -1);
        auto offer = [&](GlobalState* s) {
            s->traceHandle = store->store(edges, root);
            list->push(s);
            return s->traceHandle;
        };
        const int32_t kept = offer(state(0, 1, 0, {upper(1, 3)}));
        const int32_t refused = offer(state(0, 1, 0, {upper(1, 2)}));
        EXPECT_NE(refused, kept);
        EXPECT_EQ(offer(state(0, 2, 0, {})), refused);
        // Explored, then reached again.
        GlobalStateReference* ref = nullptr;
        ASSERT_TRUE(list->get(ref));
        ref->get(blank());
        ref->release(false);
        const int32_t again = offer(state(0, 1, 0, {upper(1, 3)}));
        EXPECT_EQ(store->store(edges, root), again);
    }
}

}  // namespace
