#include <gtest/gtest.h>

#include <new>

#include "diagrams/handle.h"
#include "diagrams/ops.h"
#include "walker.h"

namespace {

class Handle : public CddPackageTest
{
protected:
    void SetUp() override
    {
        CddPackageTest::SetUp();
        dd_addClocks(4);
    }
};

TEST_F(Handle, NullHandlesTouchNoNode)
{
    CddHandle empty;
    CddHandle copy(empty);
    EXPECT_EQ(copy.get(), nullptr);
    CddHandle h(dd_upperBound(0, 5));
    h = empty;  // assigning a null handle empties h and releases its node
    EXPECT_EQ(h.get(), nullptr);
    expectConsistentStore();
}

TEST_F(Handle, CountsFollowCopiesAndAssignments)
{
    CddNode* a = dd_upperBound(0, 5);
    CddHandle h(a);
    EXPECT_EQ(dd_refCount(a), 1);
    {
        CddHandle c(h);
        EXPECT_EQ(dd_refCount(a), 2);
        c = h;  // equal pointers change nothing
        EXPECT_EQ(dd_refCount(a), 2);
    }
    EXPECT_EQ(dd_refCount(a), 1);
    h = h;
    EXPECT_EQ(dd_refCount(a), 1);
    CddHandle moved(std::move(h));
    EXPECT_EQ(dd_refCount(a), 1);
    EXPECT_EQ(moved.get(), a);
    // The assignment answers a further reference by value.
    CddHandle other;
    EXPECT_EQ(dd_refCount((other = moved).get()), 3);
    EXPECT_EQ(dd_refCount(a), 2);
    expectConsistentStore();
}

TEST_F(Handle, TerminalsKeepTheirStickyCount)
{
    CddHandle t(dd_true), f(dd_false);
    CddHandle t2(t);
    t = f;
    EXPECT_EQ(dd_refCount(dd_true), 1023);
    EXPECT_EQ(dd_refCount(dd_false), 1023);
}

TEST_F(Handle, AssigningAPartOfTheHeldDiagramIsSafe)
{
    // t = [(b, x1 <= 1), (a, inf)], a = [(e, x2 <= 2), (b, inf)] and
    // e = [(b, x2 - x1 <= 1), (false, inf)]: under x1 > 1 and x2 <= 2 the
    // difference stays below 1, so t reduces to its own child b.
    CddNode* b = dd_upperBound(3, 7);
    CddHandle hb(b);
    CddPair ep[2] = {{b, 3, 0}, {dd_false, CDD_INFINITY, 0}};
    CddHandle e(cdd_makeNormalised(2, ep, 2));
    CddPair ap[2] = {{e.get(), 5, 0}, {b, CDD_INFINITY, 0}};
    CddHandle a(cdd_makeNormalised(1, ap, 2));
    CddPair tp[2] = {{b, 3, 0}, {a.get(), CDD_INFINITY, 0}};
    CddHandle h(cdd_makeNormalised(0, tp, 2));
    hb = CddHandle();
    e = CddHandle();
    a = CddHandle();
    EXPECT_EQ(dd_refCount(b), 3);  // held by t, a and e only
    h = dd_reduce(h);
    EXPECT_EQ(h.get(), b);
    EXPECT_FALSE(cdd_isDead(dd_regular(b)));
    EXPECT_EQ(dd_refCount(b), 1);
    expectConsistentStore();
}

TEST_F(Handle, NullAnswerRaisesBadAlloc)
{
    std::vector<CddPair> pairs(65, CddPair{dd_false, 1, 0});
    testing::internal::CaptureStderr();
    EXPECT_THROW(CddHandle(dd_makeNode(0, pairs.data(), 65)), std::bad_alloc);
    CddHandle h(dd_true);
    EXPECT_THROW(h = dd_makeNode(0, pairs.data(), 65), std::bad_alloc);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(h.get(), dd_true);
}

}  // namespace
