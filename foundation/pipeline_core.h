// The stage interfaces through which every search is wired.  Items always
// travel by pointer; the item pushed into a stage is passed on or disposed of
// by that stage.  A stage does not own the stages it is connected to.
#pragma once

namespace pipeline {

// Base of every stage.  Settings reach a stage as key/value properties; keys
// are shared constants compared by pointer identity, and a stage ignores
// every key it does not handle.
class Connectable
{
public:
    virtual ~Connectable() = default;
    // After the properties of a run are set, before its first item.
    virtual void start() {}
    // After the last item of a run.
    virtual void finish() {}
    virtual void setProperty(const char* /*key*/, void* /*value*/) {}
};

template <class T>
class Sink
{
public:
    virtual ~Sink() = default;
    // True when the item was accepted or passed on; false when it was
    // dropped, refused or already known.  The push takes an owned item
    // whole: it holds it before anything that allocates and gives it back
    // exactly once however it leaves, also when memory runs out
    // (engine/README.md, "Ownership across calls that may allocate").  The
    // sinks a Repeater serves after its first borrow the item instead.
    virtual bool push(T* item) = 0;
};

template <class T>
class Source
{
public:
    virtual ~Source() = default;
    // False when nothing is left.
    virtual bool get(T& out) = 0;
};

template <class T>
class Generator
{
public:
    virtual ~Generator() = default;
    // next is the following stage's sink part.
    virtual void connect(Sink<T>* next) = 0;
};

template <class T>
class PureSink : public Connectable, public Sink<T>
{};

template <class T>
class PureSource : public Connectable, public Source<T>
{};

template <class I, class O>
class Filter : public Connectable, public Sink<I>, public Generator<O>
{};

// A filter with one output; a later connect replaces it.
template <class I, class O>
class AbstractFilter : public Filter<I, O>
{
public:
    void connect(Sink<O>* next) override { output = next; }

protected:
    Sink<O>* output = nullptr;
};

// Items go in as I and come out as O (for example states in, references to
// stored states out).
template <class I, class O>
class Buffer : public Connectable, public Sink<I>, public Source<O>
{
public:
    // Items held for output.
    virtual int size() = 0;
};

}  // namespace pipeline
