// The state sets behind the passed lists.  AbstractStateSet adds the key
// protocol (a key is an entry's address; flags lock, forward, store and mark
// it) over an IntrusiveHashTable (hashtable.h); DBMStateSet (exact, packed
// zones, dominated entries removed, costs compared) and ConvexHullStateSet
// (one entry per discrete part, widened to the hull) are built on it.
// Entries are hashed by GlobalState::hashDiscrete.  A chain walk unlinks a
// dominated entry at the link it holds.  DBM entries are blocks of a
// DataAllocator that the set shares with its clones (the layers of a sweep
// line), freed by the size their packed zone gives, so the entry layout may
// not change while entries live.  During one insert the DBM set keeps the
// new zone's minimal graph: the first comparison that asks whether a stored
// zone lies inside it computes it (unless row 0 of the stored zone settles
// the comparison first, which is tried where RowZeroPolicy says), and the
// packing of the new entry uses it again; an entry no dearer than the state
// is compared lazily (Subset ends it).  A new entry that is to wait keeps
// its closed zone, within a bound, until its key is retrieved or released,
// so that its retrieval decodes nothing.  The DBM set's accelerators are
// classes of their own: the indexes of long chains (ChainIndexes,
// chainindexes.h), the kept closed zones (KeptClosedZones, closedzones.h)
// and RowZeroPolicy.  The passed lists, the passed/waiting lists and the
// sweep-line list keep their states here.
#ifndef ENGINE_LISTS_STATESET_H
#define ENGINE_LISTS_STATESET_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/lists/chainindexes.h"
#include "engine/lists/closedzones.h"
#include "engine/lists/hashtable.h"
#include "foundation/object.h"
#include "foundation/pipeline.h"
#include "model/state.h"
#include "zones/packed.h"

class LocationTable;
class System;

// Flags of a state-set entry.
enum : uint32_t {
    EntryLocked = 1,     // a waiting order holds this key; not to be freed
    EntryForwarded = 2,  // replaced: next points at the replacing entry
    EntryStored = 4,     // in the table, counts as explored
    EntryMarked = 8,     // survives purge
};

// The block behind a key: the table node with the flags, then the payload of
// the set's kind.  A forwarded entry's next points at its replacement.
struct StateSetEntry : HashNode
{
    StateSetEntry* forward() const { return static_cast<StateSetEntry*>(next); }
};

template <class T>
class Enumerator : public base::Object
{
public:
    // False when nothing is left.
    virtual bool next(T* out) = 0;
};

// What insert did with a state.
enum class InsertResult {
    Covered = 0,        // a stored entry covers the state: nothing to explore
    Explore = 1,        // new or widened an entry: to be explored
    ExploreLocked = 3,  // to be explored, and *out holds a new key locked for the caller
};

inline bool mustExplore(InsertResult r)
{
    return r != InsertResult::Covered;
}

inline bool holdsNewKey(InsertResult r)
{
    return r == InsertResult::ExploreLocked;
}

// How a stored entry relates to a state being inserted.
enum class EntryRelation {
    Widened = 0,    // the entry was widened to include the state, which now holds the widened zone
    Covers = 1,     // the entry covers the state
    Unrelated = 2,  // no relation
};

// The kinds of set a list may store its states in.
enum class SetKind { Dbm = 0, ConvexHull = 1 };

// A set of symbolic states that answers whether a stored entry covers a new
// state.  Keys (entry addresses) let a waiting order refer to stored entries;
// a locked key keeps its entry alive, and the key of an entry that a new
// state replaced is forwarded to the new entry.
//
// A key is one the same set handed out and not yet released; the SYSTEM
// property must have arrived before the first insert.  Nothing here reports
// an error of its own: memory exhaustion raises std::bad_alloc, and a broken
// key protocol is a Bug where it is noticed.
template <class K>
class StateSet : public pipeline::Connectable
{
public:
    // Stores the state unless a stored entry covers it; the state is not
    // kept (the hull set may widen its zone).  Marks what it settles on when
    // mark; with lock, a new entry's key is locked into *out
    // (ExploreLocked).  Entries the state dominates leave the table; a
    // locked one is forwarded to the new entry.  May throw std::bad_alloc.
    virtual InsertResult insert(GlobalState* state, bool lock, K* out, bool mark) = 0;
    // Takes the key's final entry out of the table; frees it and the
    // forwarded entries on the way unless it is locked.
    virtual void remove(K key) = 0;
    // Writes the key's final entry into a state block of the current system
    // (the cost is not restored: it comes from the state).
    virtual void retrieve(K key, GlobalState* into) = 0;
    // Drops the caller's lock: frees the forwarded entries on the way and
    // the final entry when it is no longer stored.  The key is then dead.
    virtual void release(K key) = 0;
    // Whether the key's final entry is still in the table.
    virtual bool isStored(K key) = 0;
    // Whether the key's final entry is marked (survives purge).
    virtual bool isMarked(K key) = 0;
    // Frees every stored entry that is neither marked nor locked.
    virtual void purge() = 0;
    // A new enumerator over the stored entries' keys, bucket by bucket; owned
    // by the caller, invalid once the table changes.
    virtual Enumerator<K>* enumerator() = 0;
    // A new empty set of the same kind and configuration; owned by the caller.
    virtual StateSet* clone() = 0;
    // A new entry holding the state's payload, link and flags zeroed; not in
    // the table.  May throw std::bad_alloc.
    virtual StateSetEntry* createEntry(GlobalState* state) = 0;
    // Frees an entry that is not in the table (null allowed).
    virtual void destroyEntry(StateSetEntry* entry) = 0;
    // Frees every entry in the table without emptying the buckets: for
    // destructors only.
    virtual void destroyAll() = 0;
    // How the stored entry relates to the state being inserted; it may
    // change both.  The exact set removes from the table an entry the state
    // dominates (a zone the state's strictly includes at a cost not above
    // the entry's, or the same zone at a lower cost) and answers Unrelated.
    // The hull set, for an entry of the state's discrete part that does not
    // cover it, widens the stored zone to include the state's, writes the
    // widened zone into the state and answers Widened.
    virtual EntryRelation compare(StateSetEntry* entry, GlobalState* state) = 0;
};

// The table and key handling shared by both kinds of set.
class AbstractStateSet : public StateSet<void const*>
{
public:
    AbstractStateSet() = default;
    ~AbstractStateSet() override;
    AbstractStateSet(const AbstractStateSet&) = delete;
    AbstractStateSet& operator=(const AbstractStateSet&) = delete;

    InsertResult insert(GlobalState* state, bool lock, void const** out, bool mark) override;
    void remove(void const* key) override;
    void release(void const* key) override;
    bool isStored(void const* key) override;
    bool isMarked(void const* key) override;
    void purge() override;
    Enumerator<void const*>* enumerator() override;
    void destroyAll() override;

    uint32_t entryCount() const { return table.getNodeCount(); }
    uint32_t bucketCount() const { return table.getBucketCount(); }

    class SetEnumerator : public Enumerator<void const*>
    {
    public:
        explicit SetEnumerator(const IntrusiveHashTable* table);
        bool next(void const** out) override;

    private:
        const IntrusiveHashTable* table;
        uint32_t bucket;
        uint32_t bucketCount;
        HashNode* current;
    };

protected:
    // The entry has been dominated by the state being inserted.
    void removeDominated(StateSetEntry* entry);
    static StateSetEntry* follow(void const* key);

    // The stored entries that compare may relate to the state, or null to
    // walk the state's hash chain.  A set may leave out only entries that
    // compare would answer Unrelated without touching.
    virtual const std::vector<StateSetEntry*>* candidates(uint32_t, GlobalState*) { return nullptr; }
    // A walk of the hash chain met this many entries of the hash and none
    // covered the state.
    virtual void chainWalked(uint32_t, uint32_t) {}
    // The table gained or lost an entry; reset: it is being emptied or
    // rebuilt wholesale.
    virtual void entryStored(StateSetEntry*, GlobalState*) {}
    virtual void entryUnstored(StateSetEntry*) {}
    virtual void entriesReset() {}
    // The lock of the key's final entry was dropped.
    virtual void keyReleased(StateSetEntry*) {}

    IntrusiveHashTable table;
    // During a walk of a chain: the link to the entry being compared.
    HashNode** walkLink = nullptr;
    StateSetEntry* pendingForward = nullptr;
    bool markCurrent = false;
    int32_t lockedKeys = 0;
};

// Whether the comparisons of an insert try row 0 of a stored zone before
// the minimal graph of the zone being inserted (ZoneGraphCache's
// rowZeroFirst).  Row 0 settles a comparison cheaply where it shows the
// zones apart and costs a little where it does not, so it goes first while,
// of the inserts lately that tried it, at least one in sparedShare needed no
// graph after all; and on every retryPeriod-th insert that would not try it,
// to see whether it spares graphs again.  "Lately": both counts halve once
// over window inserts have tried it.
class RowZeroPolicy
{
public:
    // Asked once at the start of each insert.
    bool tryFirst() { return sparedShare * spared >= inserts || (++declined & (retryPeriod - 1)) == 0; }
    // An insert that tried row 0 on some comparison is over; spared: it
    // needed the graph neither to compare nor to pack.
    void tried(bool sparedGraph)
    {
        ++inserts;
        spared += sparedGraph ? 1 : 0;
        if (inserts > window) {
            inserts /= 2;
            spared /= 2;
        }
    }

private:
    static constexpr uint32_t sparedShare = 3;
    static constexpr uint32_t retryPeriod = 128;  // a power of two
    static constexpr uint32_t window = 1024;

    uint32_t inserts = 0;
    uint32_t spared = 0;
    uint32_t declined = 0;
};

// Exact set: zones are kept packed, entries are removed when a new state
// dominates them (same discrete part, zone included, cost not lower).
class DBMStateSet : public AbstractStateSet
{
public:
    DBMStateSet();
    ~DBMStateSet() override;

    void setProperty(const char* key, void* value) override;
    InsertResult insert(GlobalState* state, bool lock, void const** out, bool mark) override;
    void retrieve(void const* key, GlobalState* into) override;
    StateSet* clone() override;
    StateSetEntry* createEntry(GlobalState* state) override;
    void destroyEntry(StateSetEntry* entry) override;
    EntryRelation compare(StateSetEntry* entry, GlobalState* state) override;

    // Entry header; the location ids, the integer and meta values and the
    // packed zone follow it as 32-bit words.
    struct Entry
    {
        StateSetEntry base;
        int32_t traceHandle;
        int32_t cost;
        int32_t storeFlag;
        uint32_t indexNode;   // its node in the index of its hash, if there is one
        uint32_t closedSlot;  // its number in the kept closed zones while it waits, or 0
    };
    static constexpr uint32_t headerWords = sizeof(Entry) / sizeof(uint32_t);

    // Hash chains of at least this many entries (of one hash) get an index
    // once a walk finds no cover; 0 never indexes.
    void setIndexThreshold(uint32_t entries) { chains.setThreshold(entries); }
    // The threshold of the sets made from now on (8 unless changed).
    static void setDefaultIndexThreshold(uint32_t entries);
    // The cells of closed zones kept for the entries that wait, so that their
    // retrieval copies the zone instead of decoding it (16 MB worth unless
    // changed; 0 keeps none).  The sets made from now on copy the default,
    // a clone its original's.
    void setClosedZoneLimit(size_t cells) { closed.setLimit(cells); }
    static void setDefaultClosedZoneLimit(size_t cells);
    // The entries whose closed zones are kept now.
    uint32_t keptClosedZones() const { return closed.count(); }
    // The pool words that hold the entries (of this set and its clones).
    uint64_t pooledWords() const;
    // The chains now indexed.
    uint32_t indexedChains() const { return chains.indexedChains(); }

protected:
    const std::vector<StateSetEntry*>* candidates(uint32_t hash, GlobalState* state) override
    {
        return chains.candidates(hash, state->zone);
    }
    void chainWalked(uint32_t hash, uint32_t entries) override { chains.walked(hash, entries, table); }
    void entryStored(StateSetEntry* entry, GlobalState* state) override { chains.stored(entry, state->zone); }
    void entryUnstored(StateSetEntry* entry) override;
    void entriesReset() override { chains.clear(); }
    void keyReleased(StateSetEntry* entry) override { dropClosed(reinterpret_cast<Entry*>(entry)); }

private:
    void configure(System* system);
    void readTableSizes();
    uint32_t* payload(StateSetEntry* entry) const;

    // Keeps the closed zone of an entry that is to wait, when it decodes to
    // the same matrix and there is room; retrieve then copies it.  The copy
    // goes once the entry is retrieved, leaves the table, loses its lock or
    // is freed.
    void keepClosed(Entry* e, const RawBound* dbm, uint32_t dim);
    void dropClosed(Entry* e)
    {
        if (e->closedSlot == 0)
            return;
        closed.drop(e->closedSlot);
        e->closedSlot = 0;
    }

    ChainIndexes chains;
    KeptClosedZones closed;

    // The minimal graph of the zone being inserted, computed by the first
    // comparison that needs it and used again to pack the zone; whether
    // this insert packed the state.
    GlobalState* inserting = nullptr;
    bool insertingLocked = false;
    std::vector<uint32_t> graphBits;
    ZoneGraphCache graph{nullptr, false};
    RowZeroPolicy rowZero;
    bool packedInserting = false;

    // Entries are blocks of this pool (shared with the set's clones), freed
    // with the size their layout gives; the layout stays while any entry
    // lives.
    std::shared_ptr<DataAllocator> pool;
    uint32_t liveEntries = 0;

    uint32_t locationWords = 0;
    uint32_t metaOffset = 0;
    uint32_t zoneOffset = 0;
    int processCount = 0;
    int integerCount = 0;
    int metaCount = 0;
    int clockCount = 0;
    RawBound* scratch = nullptr;
    bool reduce = true;
    LocationTable* locations = nullptr;
};

// Over-approximating set: one entry per discrete part whose zone grows to the
// convex hull of the zones seen.
class ConvexHullStateSet : public AbstractStateSet
{
public:
    ConvexHullStateSet() = default;
    ~ConvexHullStateSet() override;

    void setProperty(const char* key, void* value) override;
    void retrieve(void const* key, GlobalState* into) override;
    StateSet* clone() override;
    StateSetEntry* createEntry(GlobalState* state) override;
    void destroyEntry(StateSetEntry* entry) override;
    EntryRelation compare(StateSetEntry* entry, GlobalState* state) override;

    // Entry header; a complete state is built in place after it.
    struct Entry
    {
        StateSetEntry base;
    };
    static GlobalState* stateOf(StateSetEntry* entry);

private:
    size_t entryBytes = 0;
};

StateSet<void const*>* createDBMStateSet();
StateSet<void const*>* createConvexHullStateSet();
// Null for a kind outside SetKind.
StateSet<void const*>* createStateSet(SetKind kind);

#endif
