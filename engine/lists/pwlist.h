// The passed/waiting lists of the reachability search: push stores a state
// and answers whether it is new; get hands out the next waiting state as a
// GlobalStateReference, copied out and then released (discard: it must not
// stay passed).  SimplePassedWaitingList keeps one set entry per state, its
// order holding the keys.  BitStateHashingPassedWaitingList keeps explored
// states as bits (the bit of the entry a key finally names) and waiting
// ones in a DBMStateSet; an explored state pushed again is answered new but
// not kept.  Every list tells the search's trace store (TRACESTORE) of each
// pushed state whether it kept it.  The checker's createPassedWaitingList
// makes them.
#ifndef ENGINE_LISTS_PWLIST_H
#define ENGINE_LISTS_PWLIST_H

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/lists/passedlist.h"
#include "engine/stages/propertykeys.h"
#include "engine/lists/stateorder.h"
#include "engine/lists/stateset.h"
#include "engine/stages/tracestore.h"
#include "foundation/object.h"
#include "foundation/pipeline.h"
#include "model/state.h"
#include "model/system.h"

// A stored state handed out by a passed/waiting list: copied out with get,
// then released, telling the list whether it stays in the passed part.
class GlobalStateReference : public base::Object
{
public:
    using base::Object::release;
    // Copies the stored state into a state block of the caller.
    virtual void get(GlobalState* into) = 0;
    // Ends the use of the reference; discard: the state must not stay in
    // the passed part.
    virtual void release(bool discard) = 0;
};

// The explored and unexplored states of a reachability search.  push answers
// whether the state is new (the list copies what it keeps); get hands out the
// next waiting state as a reference valid until its release.
class PassedWaitingList : public pipeline::Buffer<GlobalState, GlobalStateReference*>
{
public:
    // A new source over the passed states, owned by the caller, or null.
    virtual pipeline::PureSource<GlobalStateReference*>* enumerate() = 0;
    // Empties the list for a new search.
    virtual void clear() = 0;

protected:
    // The search's trace store (TRACESTORE) is told of every pushed state
    // whether the list kept it, so that the entry of a refused one goes.
    void takeTraceStore(const char* key, void* value)
    {
        if (key == PropertyKey::TRACESTORE)
            traces = static_cast<TraceStore*>(value);
    }
    void settle(const GlobalState* state, bool kept)
    {
        if (traces != nullptr)
            traces->settle(state->traceHandle, kept);
    }
    TraceStore* traces = nullptr;
};

// A list made of a state set and an order, which it owns and forwards start,
// finish and properties to.
class CompoundPassedWaitingList : public PassedWaitingList
{
public:
    void start() override { members.startAll(); }
    void finish() override { members.finishAll(); }
    void setProperty(const char* key, void* value) override
    {
        takeTraceStore(key, value);
        members.setPropertyAll(key, value);
    }

protected:
    pipeline::ConnectableCollection members;
};

// One set entry is both the passed and the waiting record of a state; the
// order holds keys of the set.
class SimplePassedWaitingList : public CompoundPassedWaitingList, public GlobalStateReference
{
public:
    // Takes ownership of both.
    SimplePassedWaitingList(std::unique_ptr<StateSet<void const*>> set, std::unique_ptr<StateOrder<void const*>> order);
    ~SimplePassedWaitingList() override;

    int size() override { return order->size(); }
    pipeline::PureSource<GlobalStateReference*>* enumerate() override;
    void clear() override;
    void get(GlobalState* into) override;
    void release(bool discard) override;
    using GlobalStateReference::release;
    bool push(GlobalState* state) override;
    bool get(GlobalStateReference*& out) override;

    // The passed states of a finished search.
    class Enum : public pipeline::PureSource<GlobalStateReference*>, public GlobalStateReference
    {
    public:
        explicit Enum(StateSet<void const*>* set);
        bool get(GlobalStateReference*& out) override;
        void get(GlobalState* into) override;
        void release(bool) override {}
        using GlobalStateReference::release;

    private:
        StateSet<void const*>* set;
        ObjectHandle<Enumerator<void const*>> enumerator;
        void const* current = nullptr;
    };

private:
    StateSet<void const*>* set;
    StateOrder<void const*>* order;
    void const* current = nullptr;
};

// Bit-state hashing: explored states are kept as one bit of a bit array, the
// waiting states in a set of their own.
class BitStateHashingPassedWaitingList : public CompoundPassedWaitingList, public GlobalStateReference
{
public:
    // Takes ownership of both.
    BitStateHashingPassedWaitingList(std::unique_ptr<StateSet<void const*>> waiting,
                                     std::unique_ptr<StateOrder<BitKey>> order);
    ~BitStateHashingPassedWaitingList() override;

    void start() override;
    void setProperty(const char* key, void* value) override;
    int size() override { return order->size(); }
    pipeline::PureSource<GlobalStateReference*>* enumerate() override { return nullptr; }
    void clear() override;
    void get(GlobalState* into) override;
    void release(bool discard) override;
    using GlobalStateReference::release;
    bool push(GlobalState* state) override;
    bool get(GlobalStateReference*& out) override;

private:
    // The bit of the entry a key finally names (a waiting key may have been
    // forwarded to a wider state since it was put in the order).
    uint32_t bitOf(void const* key);

    ObjectHandle<System> system;
    GlobalState* scratch = nullptr;  // a block to read a waiting entry into
    uint32_t currentBit = 0;
    BitTable bits{0};
    StateSet<void const*>* waiting;
    StateOrder<BitKey>* order;
    BitKey current{0, nullptr};
};

// The waiting order and the state set of a list of the given kinds; false,
// and nothing made, for a kind outside its enum.
bool createOrderAndSet(OrderKind orderKind, SetKind setKind, std::unique_ptr<StateOrder<void const*>>& order,
                       std::unique_ptr<StateSet<void const*>>& set);

// Null for a set or order kind outside its enum.
PassedWaitingList* createSimplePassedWaitingList(OrderKind orderKind, SetKind setKind);
PassedWaitingList* createBitStateHashingPassedWaitingList(OrderKind orderKind);

#endif
