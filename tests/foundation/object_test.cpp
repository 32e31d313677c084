#include "foundation/object.h"

#include <gtest/gtest.h>

#include <utility>

namespace {

struct Counted : base::Object
{
    explicit Counted(int* destroyed) : destroyed(destroyed) {}
    ~Counted() override { ++*destroyed; }
    int* destroyed;
    ObjectHandle<Counted> held;  // another object this one keeps alive
};

struct Derived : Counted
{
    using Counted::Counted;
};

TEST(ObjectHandle, CountsThroughCopiesAndReleases)
{
    int destroyed = 0;
    auto* object = new Counted(&destroyed);
    EXPECT_EQ(0, object->refCount());
    {
        ObjectHandle<Counted> a(object);
        EXPECT_EQ(1, object->refCount());
        {
            ObjectHandle<Counted> b(a);
            EXPECT_EQ(2, object->refCount());
            EXPECT_TRUE(a == b);
            EXPECT_EQ(object, b.get());
        }
        EXPECT_EQ(1, object->refCount());
        EXPECT_EQ(0, destroyed);
    }
    EXPECT_EQ(1, destroyed);
}

TEST(ObjectHandle, ResetAndMovesKeepTheCountExact)
{
    int destroyed = 0;
    ObjectHandle<Counted> a(new Counted(&destroyed));
    ObjectHandle<Counted> b(std::move(a));
    EXPECT_FALSE(a);
    EXPECT_EQ(1, b->refCount());

    ObjectHandle<Counted> c(b);
    c = std::move(b);  // both held the same object: one count goes
    EXPECT_EQ(1, c->refCount());
    auto& alias = c;
    c = std::move(alias);  // self-move keeps the object
    ASSERT_TRUE(c);
    EXPECT_EQ(1, c->refCount());

    ObjectHandle<base::Object> base(c);  // from a handle of a derived class
    EXPECT_EQ(2, c->refCount());
    base.reset();
    c.reset();
    EXPECT_EQ(1, destroyed);
    c.reset();  // releasing an empty handle does nothing
    EXPECT_EQ(1, destroyed);
}

TEST(ObjectHandle, AssignmentBetweenHoldersOfOneObjectKeepsIt)
{
    int destroyed = 0;
    ObjectHandle<Counted> a(new Counted(&destroyed));
    ObjectHandle<Counted> b(a);
    b = a;
    EXPECT_EQ(2, a->refCount());
    auto& self = a;
    a = self;
    a = a.get();
    EXPECT_EQ(2, a->refCount());
    b = nullptr;
    EXPECT_EQ(1, a->refCount());
    EXPECT_EQ(0, destroyed);
}

TEST(ObjectHandle, AssignmentFromAHandleOwnedByTheOldTarget)
{
    // a holds outer, the only holder of inner; a = outer->held destroys
    // outer, and its handle to inner, while the assignment runs.
    int destroyed = 0;
    ObjectHandle<Counted> a(new Counted(&destroyed));
    a->held = new Derived(&destroyed);
    Counted* inner = a->held.get();
    a = a->held;
    EXPECT_EQ(1, destroyed);
    EXPECT_EQ(inner, a.get());
    EXPECT_EQ(1, inner->refCount());
}

TEST(ObjectHandle, AssignmentToAHandleInsideTheOldTarget)
{
    // The object keeps itself alive through its own handle; clearing that
    // handle destroys the object, the handle included.
    int destroyed = 0;
    auto* object = new Counted(&destroyed);
    object->held = object;
    EXPECT_EQ(1, object->refCount());
    object->held = nullptr;
    EXPECT_EQ(1, destroyed);

    auto* other = new Counted(&destroyed);
    ObjectHandle<Counted> keep(new Counted(&destroyed));
    other->held = other;
    other->held = keep;  // destroys other while its handle takes keep's target
    EXPECT_EQ(2, destroyed);
    EXPECT_EQ(1, keep->refCount());
}

TEST(ObjectHandle, ComparesByIdentity)
{
    int destroyed = 0;
    ObjectHandle<Counted> a(new Counted(&destroyed));
    ObjectHandle<Counted> b(new Counted(&destroyed));
    ObjectHandle<Counted> empty;
    EXPECT_TRUE(a != b);
    EXPECT_TRUE(a == a.get());
    EXPECT_TRUE(empty == nullptr);
    EXPECT_FALSE(a == nullptr);
    EXPECT_NE(a < b, b < a);
    EXPECT_FALSE(a < a);
}

TEST(ObjectHandle, HoldsConstObjects)
{
    int destroyed = 0;
    ObjectHandle<Counted> a(new Counted(&destroyed));
    {
        ObjectHandle<const Counted> c(a);
        EXPECT_EQ(2, c->refCount());
        a.reset();
        EXPECT_EQ(0, destroyed);
    }
    EXPECT_EQ(1, destroyed);
}

TEST(Object, CopiesStartUnheld)
{
    int destroyed = 0;
    ObjectHandle<Counted> a(new Counted(&destroyed));
    Counted copy(*a);
    EXPECT_EQ(0, copy.refCount());
    copy = *a;
    EXPECT_EQ(0, copy.refCount());
    EXPECT_EQ(1, a->refCount());
}

TEST(Object, ShortTermHoldsDestroyAtTheLastRelease)
{
    int destroyed = 0;
    auto* object = new Counted(&destroyed);
    object->retain();
    {
        ObjectHandle<Counted> a(object);
        EXPECT_EQ(2, object->refCount());
    }
    EXPECT_EQ(0, destroyed);
    object->release();
    EXPECT_EQ(1, destroyed);
}

}  // namespace
