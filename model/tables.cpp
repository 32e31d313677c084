/*
 * Holds the process-wide model tables (clocks, integer and meta variables, channels), each a
 * function-local static, together with ValueVector, a count followed by values in memory the
 * caller supplies or that allocate obtains. Clocks and channels are only appended here, and
 * removeClock throws. clearModelTables empties every table and also resets tauClock and
 * urgentCount, so the next model starts from empty tables. Clock ids start at 0, channel ids at 1,
 * and variables are numbered by their position in the table.
 */
#include "model/tables.h"

#include <cstring>
#include <new>
#include <ostream>

#include "model/errors.h"

// ---- ClockInfo

int ClockInfo::tauClock = -1;

std::vector<ClockInfo::Entry>& ClockInfo::entries()
{
    // Constructed on first use and shared by every caller.
    static std::vector<Entry> table;
    return table;
}

int ClockInfo::addClock(const std::string& name)
{
    std::vector<Entry>& table = entries();
    // Refused rather than truncated: a zone keeps its dimension in 8 bits.
    if (table.size() >= static_cast<size_t>(maxClocks))
        throw TableLimitExceeded("clocks", static_cast<unsigned>(maxClocks));
    // A clock's id is its position in the table.
    int id = static_cast<int>(table.size());
    table.push_back(Entry{id, name});
    return id;
}

void ClockInfo::clear()
{
    // tauClock is not reset here; clearModelTables does that.
    entries().clear();
}

int ClockInfo::find(const std::string& name)
{
    const std::vector<Entry>& table = entries();
    // A linear search that returns the first clock with that name, or -1.
    for (size_t i = 0; i < table.size(); ++i)
        if (table[i].name == name)
            return static_cast<int>(i);
    return -1;
}

void ClockInfo::removeClock(int)
{
    // Always throws.
    throw Bug("NI: %s", "static void ClockInfo::removeClock(int)");
}

void ClockInfo::print(std::ostream& out)
{
    out << "ClockInfo:\n";
    const std::vector<Entry>& table = entries();
    for (size_t i = 0; i < table.size(); ++i)
        out << "  Clock #" << i << "  " << table[i].name << " (" << table[i].id << ")\n";
}

// ---- VariableInfo

VariableInfo& VariableInfo::integers()
{
    static VariableInfo table;
    return table;
}

VariableInfo& VariableInfo::metas()
{
    static VariableInfo table;
    return table;
}

int VariableInfo::add(const std::string& name, int min, int max, int initial)
{
    int index = size();
    // A name that already exists is refused before anything is appended, so neither map nor table
    // changes.
    if (!byName.emplace(name, index).second)
        throw RuntimeError("Duplicate variables added to VariableInfo.");
    try {
        table.push_back(Entry{min, max, initial, index, name});
    } catch (...) {
        // If the append throws, the name is removed again, so byName and table stay in step.
        byName.erase(name);
        throw;
    }
    return index;
}

int VariableInfo::find(const std::string& name) const
{
    auto found = byName.find(name);
    return found == byName.end() ? -1 : found->second;
}

const VariableInfo::Entry& VariableInfo::at(int i) const
{
    // Indices outside 0 to size() - 1 throw instead of reading past the table.
    if (i < 0 || i >= size())
        throw RuntimeError("Index out of range in VariableInfo.");
    return table[static_cast<size_t>(i)];
}

void VariableInfo::print(std::ostream& out) const
{
    for (const Entry& e : table) {
        out << "Variable " << e.name << " (" << e.index << ")\n";
        out << "  Domain: [" << e.min << ", " << e.max << "] = " << e.initial << "\n";
    }
}

// ---- ChannelInfo

int ChannelInfo::urgentCount = 0;

std::vector<ChannelInfo::Entry>& ChannelInfo::entries()
{
    static std::vector<Entry> table;
    return table;
}

int ChannelInfo::addChannel(bool urgent, bool broadcast, const std::string& name, int priority)
{
    std::vector<Entry>& table = entries();
    // Channel ids start at 1: the first channel added gets id 1.
    int id = static_cast<int>(table.size()) + 1;
    table.push_back(Entry{id, urgent, broadcast, name, priority});
    // urgentCount is what System::hasUrgentSyncEnabled checks before doing any work.
    if (urgent)
        ++urgentCount;
    return id;
}

void ChannelInfo::clear()
{
    entries().clear();
    urgentCount = 0;
}

void ChannelInfo::print(std::ostream& out)
{
    const std::vector<Entry>& table = entries();
    out << "Number of channels: " << table.size() << "\n  ";
    for (const Entry& e : table)
        out << e.name << " (" << (e.urgent ? "true" : "false") << ", " << e.id << ")"
            << "\n  ";
}

// ---- ValueVector

ValueVector* ValueVector::construct(int count, void* memory)
{
    if (memory == nullptr)
        return nullptr;
    ValueVector* vector = static_cast<ValueVector*>(memory);
    // Only the count is written into the memory; no object is constructed there.
    std::memcpy(memory, &count, sizeof count);
    return vector;
}

ValueVector* ValueVector::allocate(int count)
{
    // The memory is sized by words(count), the same measure System::layout uses inside a state
    // block.
    void* memory = ::operator new(sizeof(int32_t) * static_cast<size_t>(words(count)));
    return construct(count, memory);
}

void ValueVector::free(ValueVector* vector)
{
    ::operator delete(static_cast<void*>(vector));
}

void ValueVector::setInitialValues(const VariableInfo& info)
{
    int32_t* values = getValues();
    for (int i = 0; i < info.size(); ++i) {
        const VariableInfo::Entry& e = info.at(i);
        // Each value is placed at its entry's index, not at the loop position.
        values[e.index] = e.initial;
    }
}

void ValueVector::copy(const ValueVector* from)
{
    // This vector's count decides how many values are copied, so from must hold at least that
    // many.
    if (count > 0)
        std::memcpy(getValues(), from->getValues(), sizeof(int32_t) * static_cast<size_t>(count));
}

bool ValueVector::equals(const ValueVector* other) const
{
    const int32_t* a = getValues();
    const int32_t* b = other->getValues();
    for (int i = 0; i < count; ++i)
        if (a[i] != b[i])
            return false;
    return true;
}

void ValueVector::print(std::ostream& out, const VariableInfo& info) const
{
    const int32_t* values = getValues();
    for (int i = 0; i < info.size(); ++i) {
        const VariableInfo::Entry& e = info.at(i);
        out << e.name << "=" << values[e.index] << " ";
    }
}

void clearModelTables()
{
    ClockInfo::clear();
    // The time clock is set back to -1, the value it has before any model is built.
    ClockInfo::tauClock = -1;
    ChannelInfo::clear();
    VariableInfo::integers().clear();
    VariableInfo::metas().clear();
}
