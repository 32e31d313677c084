// The process-wide tables that fix the shape of every state of the current
// compiled model: ClockInfo (clock k is index k of every zone; at most 255
// clocks, among them the time clock "#tau" when the checker adds it),
// VariableInfo::integers() and metas() (variable k is value k of a state's
// ValueVector; names are found through a hash index, a duplicate is
// refused) and ChannelInfo (ids from 1).  ValueVector is the block of a
// count and its values.  Only one compiled model is current at a time: the
// checker clears every table (clearModelTables) before it compiles the next
// one, and the tables must be complete before the first state block is made.
#ifndef MODEL_TABLES_H
#define MODEL_TABLES_H

#include <cstdint>
#include <iosfwd>
#include <string>
#include <unordered_map>
#include <vector>

// The clocks; a clock's index here is its index in every zone.
class ClockInfo
{
public:
    struct Entry
    {
        int id;
        std::string name;
    };

    // Zones store their dimension in 8 bits.
    static constexpr int maxClocks = 255;

    static int addClock(const std::string& name);
    static void clear();
    static int find(const std::string& name);
    [[noreturn]] static void removeClock(int);
    static void print(std::ostream& out);

    static int size() { return static_cast<int>(entries().size()); }
    static const Entry& at(int i) { return entries()[static_cast<size_t>(i)]; }
    static std::vector<Entry>& entries();

    // Index of the time clock "#tau", -1 when absent.
    static int tauClock;
};

// A table of integer or meta variables; values sit at their entry's index
// in a state's ValueVector.
class VariableInfo
{
public:
    struct Entry
    {
        int min;
        int max;
        int initial;
        int index;
        std::string name;
    };

    int add(const std::string& name, int min, int max, int initial);
    int find(const std::string& name) const;
    const Entry& at(int i) const;
    const Entry& get(const std::string& name) const { return at(find(name)); }
    int size() const { return static_cast<int>(table.size()); }
    void clear()
    {
        table.clear();
        byName.clear();
    }
    void print(std::ostream& out) const;

    // The two instances: integer variables and meta variables.
    static VariableInfo& integers();
    static VariableInfo& metas();

private:
    std::vector<Entry> table;
    // Finds a name in constant time, so that n variables are added in O(n).
    std::unordered_map<std::string, int> byName;
};

// The channels; ids start at 1 (id = position + 1).
class ChannelInfo
{
public:
    struct Entry
    {
        int id;
        bool urgent;
        bool broadcast;
        std::string name;
        int priority;
    };

    static int addChannel(bool urgent, bool broadcast, const std::string& name, int priority);
    static void clear();
    static void print(std::ostream& out);

    static int size() { return static_cast<int>(entries().size()); }
    // By id, 1-based.
    static const Entry& byId(int id) { return entries()[static_cast<size_t>(id - 1)]; }
    static std::vector<Entry>& entries();

    static int urgentCount;
};

// A count followed by that many 32-bit values, in one piece of memory.
class ValueVector
{
public:
    static int words(int count) { return count + 1; }
    static ValueVector* construct(int count, void* memory);
    // A heap vector of count values (left uninitialised).
    static ValueVector* allocate(int count);
    static void free(ValueVector* vector);

    int32_t getCount() const { return count; }
    int32_t* getValues() { return reinterpret_cast<int32_t*>(reinterpret_cast<char*>(this) + sizeof(int32_t)); }
    const int32_t* getValues() const
    {
        return reinterpret_cast<const int32_t*>(reinterpret_cast<const char*>(this) + sizeof(int32_t));
    }
    int32_t get(int i) const { return getValues()[i]; }
    void set(int i, int32_t value) { getValues()[i] = value; }
    int32_t& operator[](int i) { return getValues()[i]; }
    int32_t operator[](int i) const { return getValues()[i]; }

    void setInitialValues(const VariableInfo& info);
    void copy(const ValueVector* from);
    bool equals(const ValueVector* other) const;
    void print(std::ostream& out, const VariableInfo& info) const;

    ValueVector(const ValueVector&) = delete;
    ValueVector& operator=(const ValueVector&) = delete;

private:
    ValueVector() = default;
    int32_t count;
};

// Empties the clock, channel and variable tables (and forgets the time
// clock), so that the next model compiles into clean tables.
void clearModelTables();

#endif
