// The waiting orders of the passed/waiting lists.  A StateOrder holds only
// keys; the state handed to put is read for its priority, never kept.
// QueueOrder is breadth first, StackOrder depth first, PriorityOrder the
// smallest PRIORITYFUNCTION value first (every state 0 without one; among
// equal values last in, first out, or either end at random with
// RANDOMISE).  Keys are set keys, or BitKey pairs in the bit-state list.
// createStateOrder makes one of an OrderKind.  Header only.
#ifndef ENGINE_LISTS_STATEORDER_H
#define ENGINE_LISTS_STATEORDER_H

#include <cstdint>
#include <deque>
#include <map>
#include <utility>

#include "engine/stages/propertykeys.h"
#include "engine/lists/random.h"
#include "foundation/pipeline.h"
#include "model/state.h"

// The kinds of waiting order a list may be built with.
enum class OrderKind { Queue = 0, Stack = 1, Priority = 2 };

// The order in which a passed/waiting list hands out its waiting states.  It
// holds only keys; the state given to put is read (for a priority) and not
// kept.
template <class T>
class StateOrder : public pipeline::Connectable
{
public:
    virtual void put(GlobalState* state, const T* key) = 0;
    // False when empty.
    virtual bool get(T* out) = 0;
    virtual int size() = 0;
    // A new empty order of the same kind.
    virtual StateOrder* clone() = 0;
};

// Breadth first.
template <class T>
class QueueOrder : public StateOrder<T>
{
public:
    void put(GlobalState*, const T* key) override { keys.push_back(*key); }
    bool get(T* out) override
    {
        if (keys.empty())
            return false;
        *out = keys.front();
        keys.pop_front();
        return true;
    }
    int size() override { return static_cast<int>(keys.size()); }
    StateOrder<T>* clone() override { return new QueueOrder(); }

private:
    std::deque<T> keys;
};

// Depth first.
template <class T>
class StackOrder : public StateOrder<T>
{
public:
    void put(GlobalState*, const T* key) override { keys.push_back(*key); }
    bool get(T* out) override
    {
        if (keys.empty())
            return false;
        *out = keys.back();
        keys.pop_back();
        return true;
    }
    int size() override { return static_cast<int>(keys.size()); }
    StateOrder<T>* clone() override { return new StackOrder(); }

private:
    std::deque<T> keys;
};

// Smallest priority first; among equal priorities last in, first out, or,
// when randomised, each new key goes to either end of its bucket.
template <class T>
class PriorityOrder : public StateOrder<T>
{
public:
    void setProperty(const char* key, void* value) override
    {
        if (key == PropertyKey::RANDOMISE)
            randomise = value != nullptr;
        else if (key == PropertyKey::PRIORITYFUNCTION)
            priority = reinterpret_cast<CostFunction>(value);
    }
    void put(GlobalState* state, const T* key) override
    {
        // Without a priority function every state has priority 0.
        const int p = priority != nullptr ? priority(state) : 0;
        std::deque<T>& bucket = buckets[p];
        if (randomise && (engine_random::next() & 1) != 0)
            bucket.push_back(*key);
        else
            bucket.push_front(*key);
        ++count;
    }
    bool get(T* out) override
    {
        if (count == 0)
            return false;
        --count;
        auto first = buckets.begin();
        *out = first->second.front();
        first->second.pop_front();
        if (first->second.empty())
            buckets.erase(first);
        return true;
    }
    int size() override { return count; }
    StateOrder<T>* clone() override { return new PriorityOrder(); }

private:
    int count = 0;
    std::map<int, std::deque<T>> buckets;
    bool randomise = false;
    CostFunction priority = nullptr;
};

// The keys of the bit-state list: the state's bit, then its waiting key.
using BitKey = std::pair<uint32_t, void const*>;

// 0 queue, 1 stack, 2 priority, anything else null.
template <class T>
StateOrder<T>* createStateOrder(OrderKind kind)
{
    switch (kind) {
    case OrderKind::Queue:
        return new QueueOrder<T>();
    case OrderKind::Stack:
        return new StackOrder<T>();
    case OrderKind::Priority:
        return new PriorityOrder<T>();
    default:
        return nullptr;
    }
}

#endif
