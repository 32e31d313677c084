// The sweep-line passed/waiting list.  States are kept in layers of equal
// progress (ProgressVector: one value per progress measure of the system,
// minus infinity, below every value, where a measure's guard does not hold).
// A layer is purged once the sweep has moved past it; states reached by
// going back in progress are marked persistent, survive the purge and are
// explored in a later sweep.  A layer purged empty gives its set back until
// a state comes again (the first layer keeps its own).  Progress lines go
// to standard error.  The checker makes it under the sweep-line option.
#ifndef ENGINE_LISTS_SWEEPLINE_H
#define ENGINE_LISTS_SWEEPLINE_H

#include <cstdint>
#include <iosfwd>
#include <list>
#include <memory>
#include <vector>

#include "engine/lists/pwlist.h"
#include "model/expression.h"
#include "model/system.h"

// A progress measure that applies only where its guard holds: elsewhere it
// answers minus infinity.
class ProgressExpression : public Expression
{
public:
    ProgressExpression(const ObjectHandle<Expression>& guard, const ObjectHandle<Expression>& measure)
        : guard(guard), measure(measure)
    {}
    void accept(ExpressionVisitor& visitor) override;
    int32_t evaluate(PublicState* state) override;

    ObjectHandle<Expression> guard;
    ObjectHandle<Expression> measure;
};

// One value per progress measure, compared element by element.
class ProgressVector
{
public:
    static constexpr int32_t minusInfinity = static_cast<int32_t>(0xc0000001u);

    ProgressVector(const ProgressVector& other) = default;
    ProgressVector& operator=(const ProgressVector& other) = default;
    // Shaped like the measure list, every element minus infinity.
    explicit ProgressVector(const std::vector<ObjectHandle<Expression>>& measures);
    // The measures evaluated on state.
    ProgressVector(const std::vector<ObjectHandle<Expression>>& measures, GlobalState* state);
    explicit ProgressVector(std::vector<int32_t> values) : values(std::move(values)) {}

    bool operator>=(const ProgressVector& other) const;
    bool operator>(const ProgressVector& other) const;
    bool operator!=(const ProgressVector& other) const;
    ProgressVector& operator++();

    const std::vector<int32_t>& elements() const { return values; }

private:
    std::vector<int32_t> values;
};

std::ostream& operator<<(std::ostream& out, const ProgressVector& v);

// A passed/waiting list that keeps its states in layers of equal progress and
// forgets a layer once the search has moved past it, except for the states
// reached by going back in progress: those are kept and explored in a later
// sweep.
class SweepLinePassedWaitingList : public PassedWaitingList, public GlobalStateReference
{
public:
    // Takes ownership of the order and the set.
    SweepLinePassedWaitingList(std::unique_ptr<StateOrder<void const*>> order,
                               std::unique_ptr<StateSet<void const*>> set,
                               const std::list<System::ProgressMeasure>& progress);
    ~SweepLinePassedWaitingList() override;
    SweepLinePassedWaitingList(const SweepLinePassedWaitingList&) = delete;
    SweepLinePassedWaitingList& operator=(const SweepLinePassedWaitingList&) = delete;

    void start() override;
    void finish() override;
    void setProperty(const char* key, void* value) override;
    int size() override;
    pipeline::PureSource<GlobalStateReference*>* enumerate() override;
    void clear() override;
    void get(GlobalState* into) override;
    void release(bool discard) override;
    using GlobalStateReference::release;
    bool push(GlobalState* state) override;
    bool get(GlobalStateReference*& out) override;

    size_t layerCount() const { return layers.size(); }
    // Layers that hold a set (and its table) now.
    size_t openLayerCount() const
    {
        size_t n = 0;
        for (const Layer& layer : layers)
            n += layer.set != nullptr ? 1 : 0;
        return n;
    }

private:
    struct Layer
    {
        ProgressVector progress;
        StateOrder<void const*>* order;  // null, as set, while the layer is empty
        StateSet<void const*>* set;
    };
    using Iterator = std::list<Layer>::iterator;

    void dropLayers();
    bool sweep(GlobalStateReference*& out);
    // A layer without set and order (given back when it emptied) gets new
    // ones.
    void reopen(Layer& layer);
    void purge(Layer& layer);

    void const* key = nullptr;
    std::unique_ptr<StateOrder<void const*>> prototypeOrder;
    std::unique_ptr<StateSet<void const*>> prototypeSet;
    std::vector<ObjectHandle<Expression>> measures;
    std::list<Layer> layers;
    Iterator current;
};

// Null for a set or order kind outside its enum.
PassedWaitingList* createSweepLinePassedWaitingList(OrderKind orderKind, SetKind setKind,
                                                    const std::list<System::ProgressMeasure>& progress);

#endif
