/*
 * Tests ProgressVector and the sweep-line passed/waiting list built by
 * createSweepLinePassedWaitingList. ProgressVector is checked for comparisons, text output,
 * increment and its minus-infinity value. The list tests push states whose integer a is the
 * progress measure, then pop them with next(). They compare the order of the states, whether
 * pushes are accepted, layer counts and the progress lines the list writes to stderr. These show
 * layers being opened, swept and purged, and states pushed behind the sweep line being kept for a
 * later sweep.
 */
#include "engine/lists/sweepline.h"

#include <sstream>
#include <string>
#include <vector>

#include "lists_fixture.h"

namespace {

// An expression reading integer a (index 0) or b (index 1) of the state.
class IntegerExpression : public Expression
{
public:
    explicit IntegerExpression(int index) : index(index) {}
    void accept(ExpressionVisitor&) override {}
    // Reads the chosen integer straight from the state. A measure built from integer(0) therefore
    // has the value of a.
    int32_t evaluate(PublicState* state) override { return state->getIntegers()[index]; }
    int index;
};

ObjectHandle<Expression> integer(int index)
{
    return ObjectHandle<Expression>(new IntegerExpression(index));
}

std::string text(const ProgressVector& v)
{
    std::ostringstream out;
    out << v;
    return out.str();
}

class SweepLineTest : public ListsTest
{
protected:
    // Queue order is fixed, and set selects the SetKind by its number. configure comes from the
    // lists fixture.
    std::unique_ptr<PassedWaitingList> make(const std::list<System::ProgressMeasure>& progress, int set = 0)
    {
        PassedWaitingList* list =
            createSweepLinePassedWaitingList(OrderKind::Queue, static_cast<SetKind>(set), progress);
        configure(*list);
        return std::unique_ptr<PassedWaitingList>(list);
    }
    // Pops one reference, copies it into a blank state, releases the reference with the discard
    // flag, and returns a. It returns -1 once get fails, which the loops treat as the end.
    int next(PassedWaitingList& list, bool discard = false)
    {
        GlobalStateReference* ref = nullptr;
        if (!list.get(ref))
            return -1;
        GlobalState* s = blank();
        ref->get(s);
        ref->release(discard);
        return s->integers->get(0);
    }
};

TEST(ProgressVector, ComparisonsAndText)
{
    struct Case
    {
        std::vector<int32_t> a;
        std::vector<int32_t> b;
        bool ge;
        bool gt;
        bool ne;
    } cases[] = {
        {{1, 2}, {1, 3}, false, false, true}, {{1, 3}, {1, 2}, true, false, true},
        {{2, 3}, {1, 2}, true, true, true},   {{1, 2}, {1, 2}, true, false, false},
        {{}, {}, true, true, false},          {{-5}, {ProgressVector::minusInfinity}, true, true, true},
    };
    for (const Case& c : cases) {
        ProgressVector a(c.a);
        ProgressVector b(c.b);
        EXPECT_EQ(a >= b, c.ge) << text(a) << text(b);
        EXPECT_EQ(a > b, c.gt) << text(a) << text(b);
        EXPECT_EQ(a != b, c.ne) << text(a) << text(b);
    }
    EXPECT_EQ(text(ProgressVector(std::vector<int32_t>{1, 2})), "(1 2)");
    EXPECT_EQ(text(ProgressVector(std::vector<int32_t>{})), "()");
    ProgressVector v(std::vector<int32_t>{1, -1});
    ++v;
    // Increment adds one to every entry, so (1 -1) becomes (2 0).
    EXPECT_EQ(text(v), "(2 0)");
}

TEST_F(SweepLineTest, GuardedMeasuresAndMinusInfinity)
{
    ObjectHandle<Expression> guarded(new ProgressExpression(integer(1), integer(0)));
    std::vector<ObjectHandle<Expression>> measures{guarded, guarded};
    GlobalState* on = state(0, 3, 1, {});
    GlobalState* off = state(0, 3, 0, {});
    // With guard b = 1, each measure yields a = 3. With b = 0 the vector equals one built from the
    // measures alone.
    EXPECT_EQ(text(ProgressVector(measures, on)), "(3 3)");
    EXPECT_FALSE(ProgressVector(measures, off) != ProgressVector(measures));
    EXPECT_EQ(ProgressVector::minusInfinity, -1073741823);
}

TEST_F(SweepLineTest, WithoutMeasuresEveryStateIsInTheFirstLayer)
{
    testing::internal::CaptureStderr();
    auto list = make({});
    for (int a = 0; a < 3; ++a)
        EXPECT_TRUE(list->push(state(0, a, 0, {})));
    // This a = 1 state has clock 1 bounded by 1, which is inside the a = 1 state pushed above, so
    // it is refused and the size stays 3.
    EXPECT_FALSE(list->push(state(0, 1, 0, {upper(1, 1)})));
    EXPECT_EQ(list->size(), 3);
    std::vector<int> out;
    for (int a = next(*list); a != -1; a = next(*list)) {
        out.push_back(a);
        // Explored states stay known until the end.
        EXPECT_FALSE(list->push(state(0, 0, 0, {})));
    }
    EXPECT_EQ(out, (std::vector<int>{0, 1, 2}));
    // Without measures, only one sweep is started and no layer is inserted.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "beginning sweep\n");
    EXPECT_EQ(list->size(), 0);
}

TEST_F(SweepLineTest, LayersAreSweptAndForgotten)
{
    // The measure has no guard and is the value of a, so each distinct a gets its own layer.
    std::list<System::ProgressMeasure> progress{{ObjectHandle<Expression>(), integer(0)}};
    testing::internal::CaptureStderr();
    auto list = make(progress);
    EXPECT_TRUE(list->push(state(0, 1, 0, {})));
    EXPECT_TRUE(list->push(state(0, 2, 0, {})));
    // Same a as the state before but different b: a second state in layer 2, not a duplicate.
    EXPECT_TRUE(list->push(state(0, 2, 1, {})));
    EXPECT_EQ(list->size(), 3);
    EXPECT_EQ(next(*list), 1);
    EXPECT_EQ(next(*list), 2);
    // A state of the passed layer 1 is forgotten, so it is behind the line
    // and new again: kept (marked) for the next sweep.
    EXPECT_TRUE(list->push(state(0, 1, 0, {})));
    EXPECT_FALSE(list->push(state(0, 1, 0, {})));
    // This is the second layer-2 state. The re-pushed 1 waits for the next sweep, as the second
    // "beginning sweep" line shows.
    EXPECT_EQ(next(*list), 2);
    EXPECT_EQ(next(*list), 1);
    // Marked: it survives the purge of its layer and is not explored again.
    EXPECT_FALSE(list->push(state(0, 1, 0, {})));
    EXPECT_EQ(next(*list), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "inserting (1)\n"
                                                      "inserting (2)\n"
                                                      "advancing to (1)\n"
                                                      "advancing to (2)\n"
                                                      "beginning sweep\n"
                                                      "advancing to (2)\n"
                                                      "beginning sweep\n"
                                                      "advancing to (2)\n");
    EXPECT_EQ(list->size(), 0);
}

TEST_F(SweepLineTest, AnEmptiedLayerGivesItsTableBack)
{
    std::list<System::ProgressMeasure> progress{{ObjectHandle<Expression>(), integer(0)}};
    testing::internal::CaptureStderr();
    auto owned = make(progress);
    auto* list = static_cast<SweepLinePassedWaitingList*>(owned.get());
    for (int a = 0; a <= 3; ++a)
        EXPECT_TRUE(list->push(state(0, a, 0, {})));
    // The first layer (minus infinity) and one per value.
    EXPECT_EQ(list->openLayerCount(), 5u);
    EXPECT_EQ(next(*list), 0);
    EXPECT_EQ(next(*list), 1);
    EXPECT_EQ(next(*list), 2);
    // Layers 0 and 1 are purged empty: the first, the current and the
    // one ahead keep a table.
    EXPECT_EQ(list->openLayerCount(), 3u);
    // Pushed behind the line, layer 1 gets a table again, keeps the state
    // for the next sweep and then holds it for good (marked).
    EXPECT_TRUE(list->push(state(0, 1, 1, {})));
    // Layer 1 is reopened for the state pushed behind the line, so the count goes from 3 to 4.
    EXPECT_EQ(list->openLayerCount(), 4u);
    EXPECT_EQ(next(*list), 3);
    EXPECT_EQ(next(*list), 1);
    EXPECT_EQ(next(*list), -1);
    // After the last sweep only two layers still hold a table.
    EXPECT_EQ(list->openLayerCount(), 2u);
    EXPECT_EQ(list->size(), 0);
    testing::internal::GetCapturedStderr();
}

TEST(ProgressVector, MinusInfinityIsBelowEveryValue)
{
    const int32_t none = ProgressVector::minusInfinity;
    // minusInfinity is -1073741823, numerically above INT32_MIN. Yet INT32_MIN compares greater,
    // so minusInfinity is handled as lower than any value.
    const ProgressVector lowest(std::vector<int32_t>{INT32_MIN});
    const ProgressVector unset(std::vector<int32_t>{none});
    EXPECT_TRUE(lowest >= unset);
    EXPECT_TRUE(lowest > unset);
    EXPECT_FALSE(unset >= lowest);
    EXPECT_FALSE(unset > lowest);
    EXPECT_TRUE(unset >= unset);
    EXPECT_FALSE(unset > unset);
}

TEST_F(SweepLineTest, BehindTheLineGoesBetweenSecondLayerAndCurrent)
{
    std::list<System::ProgressMeasure> progress{{ObjectHandle<Expression>(), integer(0)}};
    testing::internal::CaptureStderr();
    // The list is released from the unique_ptr and deleted by hand at the end.
    auto* list = static_cast<SweepLinePassedWaitingList*>(make(progress).release());
    list->push(state(0, 1, 0, {}));
    list->push(state(0, 3, 0, {}));
    EXPECT_EQ(next(*list), 1);
    EXPECT_EQ(next(*list), 3);
    list->push(state(0, 2, 0, {}));  // behind layer 3: a new layer (2)
    // The four layers are the first layer, 1, 3, and the new 2 inserted behind the current layer
    // 3.
    EXPECT_EQ(list->layerCount(), 4u);
    EXPECT_EQ(next(*list), 2);
    EXPECT_EQ(next(*list), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "inserting (1)\n"
                                                      "inserting (3)\n"
                                                      "advancing to (1)\n"
                                                      "advancing to (3)\n"
                                                      "inserting (2)\n"
                                                      "beginning sweep\n"
                                                      "advancing to (2)\n"
                                                      "advancing to (3)\n"
                                                      "beginning sweep\n"
                                                      "advancing to (2)\n"
                                                      "advancing to (3)\n");
    // enumerate throws for this list, and clear then leaves only the first layer.
    EXPECT_ANY_THROW(list->enumerate());
    list->clear();
    EXPECT_EQ(list->layerCount(), 1u);
    delete list;
}

TEST_F(SweepLineTest, UnknownKindsGiveNothing)
{
    // SetKind 2 and OrderKind 3 are not accepted, and the factory gives a null pointer.
    EXPECT_EQ(createSweepLinePassedWaitingList(OrderKind::Queue, static_cast<SetKind>(2), {}), nullptr);
    EXPECT_EQ(createSweepLinePassedWaitingList(static_cast<OrderKind>(3), SetKind::Dbm, {}), nullptr);
}

}  // namespace
