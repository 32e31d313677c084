/*
 * Implements the two passed/waiting lists of the reachability search and their factories. The
 * simple list's set holds every pushed state, and its order hands out set keys; get skips keys
 * whose entry is no longer stored, and release either keeps the entry as passed or removes it. The
 * bit-state list keeps waiting states in a set and explored ones as bits of a BitTable. A state's
 * bit is worked out again at get by reading its entry into a scratch block, and it is set only at
 * a release that does not discard. That scratch block needs a system given through SYSTEM before
 * start.
 */
#include "engine/lists/pwlist.h"

#include "engine/lists/passedlist.h"
#include "engine/stages/propertykeys.h"
#include "model/errors.h"

// ------------------------------------------------------------- simple list

SimplePassedWaitingList::SimplePassedWaitingList(std::unique_ptr<StateSet<void const*>> set,
                                                 std::unique_ptr<StateOrder<void const*>> order)
    : set(set.get()), order(order.get())
{
    // The members own them from here, also when the second cannot be added.
    members.add(set.release());
    members.add(order.release());
}

SimplePassedWaitingList::~SimplePassedWaitingList()
{
    // Each key still in the order is released before the set is purged.
    clear();
}

bool SimplePassedWaitingList::push(GlobalState* state)
{
    void const* key = nullptr;
    // The order gets a key only when the insert holds a new one; the trace store hears the same
    // mustExplore answer that push returns.
    const InsertResult r = set->insert(state, true, &key, false);
    if (holdsNewKey(r))
        order->put(state, &key);
    settle(state, mustExplore(r));
    return mustExplore(r);
}

bool SimplePassedWaitingList::get(GlobalStateReference*& out)
{
    // Keys whose entry no longer holds are released and skipped, so false comes only with an empty
    // order, and current is then null.
    while (order->get(&current)) {
        if (set->isStored(current)) {
            out = this;
            return true;
        }
        // Superseded while it waited.
        set->release(current);
    }
    current = nullptr;
    return false;
}

void SimplePassedWaitingList::get(GlobalState* into)
{
    set->retrieve(current, into);
}

void SimplePassedWaitingList::release(bool discard)
{
    // Removing before releasing takes the entry out of the passed part; without discard it stays
    // stored.
    if (discard)
        set->remove(current);
    set->release(current);
    current = nullptr;
}

void SimplePassedWaitingList::clear()
{
    void const* key = nullptr;
    while (order->get(&key))
        set->release(key);
    set->purge();
}

pipeline::PureSource<GlobalStateReference*>* SimplePassedWaitingList::enumerate()
{
    // The enumeration reads the set directly, and its references' release does nothing, so the set
    // is left as it was.
    return new Enum(set);
}

SimplePassedWaitingList::Enum::Enum(StateSet<void const*>* set) : set(set), enumerator(set->enumerator()) {}

bool SimplePassedWaitingList::Enum::get(GlobalStateReference*& out)
{
    if (!enumerator->next(&current))
        return false;
    out = this;
    return true;
}

void SimplePassedWaitingList::Enum::get(GlobalState* into)
{
    set->retrieve(current, into);
}

// ---------------------------------------------------------- bit-state list

BitStateHashingPassedWaitingList::BitStateHashingPassedWaitingList(std::unique_ptr<StateSet<void const*>> waiting,
                                                                   std::unique_ptr<StateOrder<BitKey>> order)
    : waiting(waiting.get()), order(order.get())
{
    members.add(waiting.release());
    members.add(order.release());
}

BitStateHashingPassedWaitingList::~BitStateHashingPassedWaitingList()
{
    clear();
    if (scratch != nullptr)
        scratch->release();
}

void BitStateHashingPassedWaitingList::start()
{
    CompoundPassedWaitingList::start();
    if (!bits.isAllocated())
        bits.allocate();
    // Without a SYSTEM property no scratch block is made, and a later get throws Bug in bitOf.
    if (scratch == nullptr && system)
        scratch = system->allocateState();
}

void BitStateHashingPassedWaitingList::setProperty(const char* key, void* value)
{
    CompoundPassedWaitingList::setProperty(key, value);
    if (key == PropertyKey::SYSTEM) {
        System* given = static_cast<System*>(value);
        // The block came from the old system, so it is dropped here and start makes one from the
        // new system.
        if (given != system.get() && scratch != nullptr) {
            scratch->release();
            scratch = nullptr;
        }
        system = given;
        return;
    }
    if (key != PropertyKey::PASSEDSIZE || value == nullptr)
        return;
    // A changed size drops the bit array; an equal size keeps its bits.
    bits.resize(static_cast<uint32_t>(*static_cast<int32_t*>(value)));
}

uint32_t BitStateHashingPassedWaitingList::bitOf(void const* key)
{
    if (scratch == nullptr)
        throw Bug("Bit-state list used before start");
    waiting->retrieve(key, scratch);
    return bits.bitOf(scratch);
}

bool BitStateHashingPassedWaitingList::push(GlobalState* state)
{
    // Pushing before start works: the bit comes from the pushed state itself, not from scratch.
    if (!bits.isAllocated() || scratch == nullptr)
        start();
    // An explored state is not kept again: it would wait for nothing, as
    // get never hands it out.
    const uint32_t b = bits.bitOf(state);
    // A state whose bit is set is refused by the trace store yet still answered new to the caller.
    if (bits.test(b)) {
        settle(state, false);
        return true;
    }
    // The bit stored in the key is not used by get: the entry may since have been forwarded to a
    // wider state, so get works the bit out again.
    BitKey key{b, nullptr};
    const InsertResult r = waiting->insert(state, true, &key.second, false);
    if (holdsNewKey(r))
        order->put(state, &key);
    settle(state, mustExplore(r));
    return mustExplore(r);
}

bool BitStateHashingPassedWaitingList::get(GlobalStateReference*& out)
{
    while (order->get(&current)) {
        if (waiting->isStored(current.second)) {
            // The bit is tested again: a state explored after this one was stored makes the entry
            // stale, and it is removed.
            currentBit = bitOf(current.second);
            if (!bits.test(currentBit)) {
                out = this;
                return true;
            }
            // Explored since it was stored: forgotten.
            waiting->remove(current.second);
        }
        waiting->release(current.second);
    }
    current = BitKey{0, nullptr};
    return false;
}

void BitStateHashingPassedWaitingList::get(GlobalState* into)
{
    waiting->retrieve(current.second, into);
}

void BitStateHashingPassedWaitingList::release(bool discard)
{
    // The entry leaves the waiting set first: marking its bit may make a
    // page and run out of memory, and the set is left whole either way.
    waiting->remove(current.second);
    waiting->release(current.second);
    current = BitKey{0, nullptr};
    // A discarded state leaves its bit unset, so the same state pushed later is explored again.
    if (!discard)
        bits.set(currentBit);
}

void BitStateHashingPassedWaitingList::clear()
{
    BitKey key{0, nullptr};
    while (order->get(&key))
        waiting->release(key.second);
    waiting->purge();
    // Only the pages go; the size and the directory stay for the next search.
    bits.clear();
}

// ---------------------------------------------------------------- factories

bool createOrderAndSet(OrderKind orderKind, SetKind setKind, std::unique_ptr<StateOrder<void const*>>& order,
                       std::unique_ptr<StateSet<void const*>>& set)
{
    // Only these two set kinds are built; any other makes neither an order nor a set.
    if (setKind != SetKind::Dbm && setKind != SetKind::ConvexHull)
        return false;
    order.reset(createStateOrder<void const*>(orderKind));
    if (order == nullptr)
        return false;
    set.reset(createStateSet(setKind));
    return true;
}

PassedWaitingList* createSimplePassedWaitingList(OrderKind orderKind, SetKind setKind)
{
    std::unique_ptr<StateOrder<void const*>> order;
    std::unique_ptr<StateSet<void const*>> set;
    if (!createOrderAndSet(orderKind, setKind, order, set))
        return nullptr;
    return new SimplePassedWaitingList(std::move(set), std::move(order));
}

PassedWaitingList* createBitStateHashingPassedWaitingList(OrderKind orderKind)
{
    std::unique_ptr<StateOrder<BitKey>> order(createStateOrder<BitKey>(orderKind));
    if (order == nullptr)
        return nullptr;
    // The waiting set of the bit-state list is always a DBM set, whatever kinds the other lists
    // use.
    std::unique_ptr<StateSet<void const*>> waiting(createDBMStateSet());
    return new BitStateHashingPassedWaitingList(std::move(waiting), std::move(order));
}
