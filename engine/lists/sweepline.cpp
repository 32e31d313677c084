/*
 * Keeps a search's states in a list of layers ordered by progress vector, each with its own state
 * order and state set cloned from the prototypes. push evaluates the measures on a state, finds or
 * inserts the layer of equal progress and files the state there. get walks the layers from
 * current, handing out the list itself as the reference to the key it holds, and starts again from
 * the second layer when the walk runs off the end. get(GlobalState*) and release act on that held
 * key in the layer current points at.
 */
#include "engine/lists/sweepline.h"

#include <cstdint>
#include <iostream>
#include <ostream>

#include "model/errors.h"

void ProgressExpression::accept(ExpressionVisitor& visitor)
{
    guard->accept(visitor);
    measure->accept(visitor);
}

// A guard evaluating to zero gives minusInfinity, which rank places below every other value.
int32_t ProgressExpression::evaluate(PublicState* state)
{
    if (guard->evaluate(state) != 0)
        return measure->evaluate(state);
    return ProgressVector::minusInfinity;
}

ProgressVector::ProgressVector(const std::vector<ObjectHandle<Expression>>& measures)
    : values(measures.size(), minusInfinity)
{}

ProgressVector::ProgressVector(const std::vector<ObjectHandle<Expression>>& measures, GlobalState* state)
{
    values.reserve(measures.size());
    for (const ObjectHandle<Expression>& m : measures)
        values.push_back(m->evaluate(state));
}

namespace {

// Minus infinity lies below every value, even below the int32 values that
// are numerically smaller than its mark.
int64_t rank(int32_t v)
{
    return v == ProgressVector::minusInfinity ? INT64_MIN : v;
}

}  // namespace

// Only the common prefix is compared, so an empty vector is >= anything. The order is partial: (1
// 5) >= (2 3) and (2 3) >= (1 5) are both false.
bool ProgressVector::operator>=(const ProgressVector& other) const
{
    for (size_t i = 0; i < values.size() && i < other.values.size(); ++i)
        if (rank(values[i]) < rank(other.values[i]))
            return false;
    return true;
}

// Strict on every element: (3 4) > (2 4) is false because the second elements tie.
bool ProgressVector::operator>(const ProgressVector& other) const
{
    for (size_t i = 0; i < values.size() && i < other.values.size(); ++i)
        if (rank(values[i]) <= rank(other.values[i]))
            return false;
    return true;
}

bool ProgressVector::operator!=(const ProgressVector& other) const
{
    // Compares exactly, so vectors of different lengths always differ, unlike under the ordering
    // operators.
    return values != other.values;
}

// Each element goes up through uint32_t, so 2147483647 becomes -2147483648 without signed
// overflow.
ProgressVector& ProgressVector::operator++()
{
    // Wraps like model arithmetic instead of overflowing.
    for (int32_t& v : values)
        v = static_cast<int32_t>(static_cast<uint32_t>(v) + 1u);
    return *this;
}

std::ostream& operator<<(std::ostream& out, const ProgressVector& v)
{
    out << "(";
    const char* separator = "";
    for (int32_t x : v.elements()) {
        out << separator << x;
        separator = " ";
    }
    return out << ")";
}

SweepLinePassedWaitingList::SweepLinePassedWaitingList(std::unique_ptr<StateOrder<void const*>> order,
                                                       std::unique_ptr<StateSet<void const*>> set,
                                                       const std::list<System::ProgressMeasure>& progress)
    : prototypeOrder(std::move(order)), prototypeSet(std::move(set))
{
    for (const System::ProgressMeasure& entry : progress) {
        // A guarded measure is wrapped to give minusInfinity where its guard is zero; an unguarded
        // one is used as is.
        if (entry.first)
            measures.push_back(ObjectHandle<Expression>(new ProgressExpression(entry.first, entry.second)));
        else
            measures.push_back(entry.second);
    }
    // measures must be filled first, as the first layer's progress is shaped like them.
    clear();
}

SweepLinePassedWaitingList::~SweepLinePassedWaitingList()
{
    dropLayers();
}

void SweepLinePassedWaitingList::dropLayers()
{
    // Keys still waiting in an order are released in their set before it is deleted; layers that
    // gave back their set have a null order and are skipped.
    for (Layer& layer : layers) {
        void const* k = nullptr;
        if (layer.order != nullptr)
            while (layer.order->get(&k))
                layer.set->release(k);
        delete layer.order;
        delete layer.set;
    }
    layers.clear();
    current = layers.end();
}

void SweepLinePassedWaitingList::clear()
{
    dropLayers();
    // Every vector of this length is >= this all-minusInfinity progress.
    layers.push_back(Layer{ProgressVector(measures), prototypeOrder->clone(), prototypeSet->clone()});
    current = layers.begin();
}

void SweepLinePassedWaitingList::start()
{
    for (Layer& layer : layers)
        if (layer.set != nullptr) {
            layer.order->start();
            layer.set->start();
        }
}

void SweepLinePassedWaitingList::finish()
{
    for (Layer& layer : layers)
        if (layer.set != nullptr) {
            layer.order->finish();
            layer.set->finish();
        }
}

void SweepLinePassedWaitingList::setProperty(const char* name, void* value)
{
    // The prototypes take the property too, so sets and orders cloned later by reopen carry it.
    takeTraceStore(name, value);
    prototypeOrder->setProperty(name, value);
    prototypeSet->setProperty(name, value);
    for (Layer& layer : layers)
        if (layer.set != nullptr) {
            layer.order->setProperty(name, value);
            layer.set->setProperty(name, value);
        }
}

int SweepLinePassedWaitingList::size()
{
    int total = 0;
    for (Layer& layer : layers)
        if (layer.order != nullptr)
            total += layer.order->size();
    return total;
}

void SweepLinePassedWaitingList::reopen(Layer& layer)
{
    layer.order = prototypeOrder->clone();
    layer.set = prototypeSet->clone();
    // Started here because start() on the list skipped this layer while it had no set.
    layer.order->start();
    layer.set->start();
}

void SweepLinePassedWaitingList::purge(Layer& layer)
{
    layer.set->purge();
    // A layer left empty gives its set and table back; the first one is
    // kept, as it stands for the start of every sweep.
    auto* set = dynamic_cast<AbstractStateSet*>(layer.set);
    // Only an AbstractStateSet reports its entry count; other set kinds keep their layer open.
    if (&layer != &layers.front() && set != nullptr && set->entryCount() == 0 && layer.order->size() == 0) {
        delete layer.order;
        delete layer.set;
        layer.order = nullptr;
        layer.set = nullptr;
    }
}

pipeline::PureSource<GlobalStateReference*>* SweepLinePassedWaitingList::enumerate()
{
    throw Bug("Not implemented");
}

bool SweepLinePassedWaitingList::push(GlobalState* state)
{
    // Example: layers (m) (3) (7), where m is minusInfinity, with current at (3). v = (5) is
    // ahead, so the search runs from (3), stops at (7), the first layer >= v, and inserts a layer
    // (5) before it.
    ProgressVector v(measures, state);
    // After a search that ran out, the sweep stands at its last layer.
    if (current == layers.end())
        current = std::prev(layers.end());

    const bool ahead = v >= current->progress;
    Iterator first = ahead ? current : std::next(layers.begin());
    Iterator last = ahead ? layers.end() : current;
    if (!ahead && current == layers.begin()) {
        // Nothing lies behind the first layer: the state goes ahead of it.
        first = std::next(layers.begin());
        last = layers.end();
    }
    Iterator found = first;
    while (found != last && !(found->progress >= v))
        ++found;
    if (found == last || found->progress != v) {
        found = layers.insert(found, Layer{v, nullptr, nullptr});
        std::cerr << "inserting " << v << "\n";
    }
    if (found->set == nullptr)
        reopen(*found);
    void const* k = nullptr;
    // The last argument is true only for a state behind current progress.
    const InsertResult r = found->set->insert(state, true, &k, !ahead);
    if (holdsNewKey(r))
        found->order->put(state, &k);
    settle(state, mustExplore(r));
    return mustExplore(r);
}

bool SweepLinePassedWaitingList::sweep(GlobalStateReference*& out)
{
    while (current != layers.end()) {
        if (current->set != nullptr) {
            // Keys whose state the set no longer stores are released and skipped; the first stored
            // one stays in key.
            while (current->order->get(&key)) {
                if (current->set->isStored(key)) {
                    out = this;
                    return true;
                }
                current->set->release(key);
            }
            // Runs once the order has drained, so an emptied layer can give back its set and
            // order.
            purge(*current);
        }
        ++current;
        if (current != layers.end())
            std::cerr << "advancing to " << current->progress << "\n";
    }
    return false;
}

bool SweepLinePassedWaitingList::get(GlobalStateReference*& out)
{
    if (sweep(out))
        return true;
    std::cerr << "beginning sweep\n";
    // A new sweep begins at the second layer; the first is not walked again.
    current = std::next(layers.begin());
    return sweep(out);
}

void SweepLinePassedWaitingList::get(GlobalState* into)
{
    current->set->retrieve(key, into);
}

void SweepLinePassedWaitingList::release(bool discard)
{
    // A marked state stays in the set even when discarded; the key is released either way.
    if (discard && !current->set->isMarked(key))
        current->set->remove(key);
    current->set->release(key);
    key = nullptr;
}

PassedWaitingList* createSweepLinePassedWaitingList(OrderKind orderKind, SetKind setKind,
                                                    const std::list<System::ProgressMeasure>& progress)
{
    std::unique_ptr<StateOrder<void const*>> order;
    std::unique_ptr<StateSet<void const*>> set;
    // Null when createOrderAndSet rejects the kinds.
    if (!createOrderAndSet(orderKind, setKind, order, set))
        return nullptr;
    return new SweepLinePassedWaitingList(std::move(order), std::move(set), progress);
}
