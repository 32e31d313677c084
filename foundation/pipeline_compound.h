// An owning collection of stages, and the compound filter that owns its inner
// stages in one and forwards start, finish and properties to all of them.
#pragma once

#include <new>

#include "foundation/pipeline_core.h"

namespace pipeline {

// Members are added at the head, so every walk serves the member added last
// first.  A walk also serves members added while it runs (a stage that adds
// stages when started, or that sends a key to its own collection).
class ConnectableCollection
{
public:
    ConnectableCollection() = default;
    ~ConnectableCollection() { deleteAll(); }
    ConnectableCollection(const ConnectableCollection&) = delete;
    ConnectableCollection& operator=(const ConnectableCollection&) = delete;

    // Takes ownership of stage, also when memory runs out on the way (the
    // stage is deleted and std::bad_alloc raised).
    void add(Connectable* stage)
    {
        Node* node = new (std::nothrow) Node{head_, stage};
        if (node == nullptr) {
            delete stage;
            throw std::bad_alloc();
        }
        head_ = node;
    }

    // Deletes every member and empties the list; the list is detached first,
    // so a member's destructor sees the collection empty.
    void deleteAll()
    {
        while (head_ != nullptr) {
            Node* node = head_;
            head_ = nullptr;
            while (node != nullptr) {
                Node* next = node->next;
                delete node->stage;
                delete node;
                node = next;
            }
        }
    }

    void setPropertyAll(const char* key, void* value)
    {
        walk([key, value](Connectable* stage) { stage->setProperty(key, value); });
    }
    void startAll()
    {
        walk([](Connectable* stage) { stage->start(); });
    }
    void finishAll()
    {
        walk([](Connectable* stage) { stage->finish(); });
    }

    bool empty() const { return head_ == nullptr; }

private:
    struct Node
    {
        Node* next;
        Connectable* stage;
    };

    // Serves the list down to where the previous pass began, until a pass
    // finds no member added in front of it.
    template <class Call>
    void walk(Call call)
    {
        Node* served = nullptr;
        for (Node* first = head_; first != served; first = head_) {
            for (Node* node = first; node != served; node = node->next) {
                if (node->stage != nullptr) {
                    call(node->stage);
                }
            }
            served = first;
        }
    }

    Node* head_ = nullptr;
};

// The subclass creates its inner stages, adds them to members, and connects
// its last inner stage to output when it wires them (in start, typically).
template <class I, class O>
class CompoundFilter : public AbstractFilter<I, O>
{
public:
    void start() override { members.startAll(); }
    void finish() override { members.finishAll(); }
    void setProperty(const char* key, void* value) override { members.setPropertyAll(key, value); }

protected:
    ConnectableCollection members;
};

}  // namespace pipeline
