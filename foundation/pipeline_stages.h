// Generic stage combinations: forks, the observable filter, the repeater and
// the adapter from a member operation to a sink.
#pragma once

#include "foundation/pipeline_core.h"

#include <forward_list>

namespace pipeline {

// push (x): x goes to the condition; when it answers true, to then.
// connect sets the condition; then is given when the fork is built.
template <class T>
class IfThenFork : public Filter<T, T>
{
public:
    explicit IfThenFork(Sink<T>* then) : then(then) {}

    bool push(T* item) override { return condition->push(item) && then->push(item); }
    void connect(Sink<T>* next) override { condition = next; }

protected:
    Sink<T>* condition = nullptr;
    Sink<T>* then;
};

// As IfThenFork, with the items the condition refuses going to otherwise;
// the answer is that of the second push.
template <class T>
class IfThenElseFork : public IfThenFork<T>
{
public:
    IfThenElseFork(Sink<T>* then, Sink<T>* otherwise) : IfThenFork<T>(then), otherwise(otherwise) {}

    bool push(T* item) override { return this->condition->push(item) ? this->then->push(item) : otherwise->push(item); }

protected:
    Sink<T>* otherwise;
};

// Lets an observer refuse an item before it is passed on and judge the
// output's answer after.
template <class T>
class ObservableFilter : public AbstractFilter<T, T>
{
public:
    class Observer
    {
    public:
        virtual bool beforePush(T* item) = 0;
        virtual bool afterPush(bool accepted) = 0;

    protected:
        // Observers are not deleted through this interface.
        ~Observer() = default;
    };

    explicit ObservableFilter(Observer* observer) : observer(observer) {}

    bool push(T* item) override
    {
        if (!observer->beforePush(item)) {
            return false;
        }
        return observer->afterPush(this->output->push(item));
    }

protected:
    Observer* observer;
};

// Pushes every item into all connected sinks, newest first, even after one
// has answered false; answers true only when all did.  connect adds a sink
// and never replaces one; the sinks are not owned.  Only the sink served
// first takes an owned item (Sink::push); those served after it borrow it
// for their push and keep nothing of it.
template <class T>
class Repeater : public Filter<T, T>
{
public:
    bool push(T* item) override
    {
        bool all = true;
        for (Sink<T>* sink : sinks) {
            all = sink->push(item) && all;
        }
        return all;
    }
    void connect(Sink<T>* next) override { sinks.push_front(next); }

protected:
    std::forward_list<Sink<T>*> sinks;
};

// A sink that calls a member operation of an object: lets one object offer
// several sinks.
template <class F, class T>
class FunctionToSinkAdapter : public PureSink<T>
{
public:
    using Function = bool (F::*)(T*);

    FunctionToSinkAdapter(F* object, Function function) : object(object), function(function) {}

    bool push(T* item) override { return (object->*function)(item); }

protected:
    F* object;
    Function function;
};

}  // namespace pipeline
