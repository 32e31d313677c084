/*
 * Variables in a scope tree and in a table that owns them. The base Variable rejects reads and
 * writes with Bug; each subclass reads and writes through the PublicState arrays or its own field,
 * returning false when a value lies outside its inclusive range. A parent keeps its children both
 * in a vector and in a sibling chain in the same order, and once it has sixteen children it also
 * indexes them by symbol serial. lookup searches the children of this variable and then those of
 * each enclosing scope. VariableTable gives each variable its position as index and keeps a
 * parallel vector holding the clock number, or -1 for any other kind.
 */
#include "model/variable.h"

#include <memory>
#include <ostream>

#include "model/errors.h"
#include "model/location.h"
#include "model/state.h"
#include "model/tables.h"
#include "zones/bounds.h"

// ---- Variable

Variable::Variable(const KLOB::SymbolHandle& symbol)
    : index(-1), symbol(symbol), firstChild(nullptr), nextSibling(nullptr), parent(nullptr), children()
{}

int32_t Variable::getValue(PublicState*)
{
    // Every kind that is read overrides this; reaching the base is a Bug.
    throw Bug("Variable::getValue() should never be called.");
}

bool Variable::setValue(PublicState*, int32_t)
{
    throw Bug("Variable::setValue() should never be called.");
}

bool Variable::increment(PublicState* state, int32_t delta)
{
    // Two's-complement, exactly as v = v + d: the sum wraps and the
    // variable's range then decides.
    uint32_t sum = static_cast<uint32_t>(getValue(state)) + static_cast<uint32_t>(delta);
    // Through the virtual getValue and setValue, so every kind is incremented alike: 2147483647
    // plus 1 wraps to -2147483648, which a range of 0..10 then rejects.
    return setValue(state, static_cast<int32_t>(sum));
}

std::string Variable::getName() const
{
    if (symbol.empty())
        return std::string();
    return symbol.getName();
}

void Variable::print(std::ostream& out) const
{
    out << index << ": " << getName();
}

namespace {
// Below this many children a walk of the siblings is as quick as a lookup.
constexpr size_t indexedChildren = 16;
}

void Variable::addChild(Variable* child)
{
    // The child goes to the end of the sibling chain, keeping firstChild and nextSibling in the
    // order of the vector.
    child->parent = this;
    child->nextSibling = nullptr;
    if (children.empty())
        firstChild = child;
    else
        children.back()->nextSibling = child;
    children.push_back(child);
    if (bySymbol) {
        // emplace never replaces, so when two children share a serial the first one added is the
        // one found.
        if (!child->symbol.empty())
            bySymbol->emplace(child->symbol.getSerial(), child);
    } else if (children.size() == indexedChildren) {
        // Built exactly when the sixteenth child arrives, indexing all children so far; children
        // with an empty symbol are never indexed.
        bySymbol = std::make_unique<std::unordered_map<uint64_t, Variable*>>();
        for (Variable* c : children)
            if (!c->symbol.empty())
                bySymbol->emplace(c->symbol.getSerial(), c);
    }
}

int Variable::getChildCount() const
{
    return static_cast<int>(children.size());
}

Variable* Variable::getChild(int n) const
{
    if (n < 0 || n >= getChildCount())
        return nullptr;
    return children[static_cast<size_t>(n)];
}

Variable* Variable::findChild(const KLOB::SymbolHandle& wanted) const
{
    // An empty wanted symbol, or too few children for an index, falls back to walking the
    // siblings.
    if (bySymbol && !wanted.empty()) {
        auto found = bySymbol->find(wanted.getSerial());
        return found == bySymbol->end() ? nullptr : found->second;
    }
    for (Variable* child = firstChild; child != nullptr; child = child->nextSibling)
        if (child->symbol == wanted)
            return child;
    return nullptr;
}

Variable* Variable::lookup(const KLOB::SymbolHandle& wanted) const
{
    // The innermost scope is searched first, so a child here hides one with the same symbol
    // further out.
    for (const Variable* scope = this; scope != nullptr; scope = scope->parent)
        if (Variable* found = scope->findChild(wanted))
            return found;
    return nullptr;
}

// ---- subclasses

void ConstantVariable::print(std::ostream& out) const
{
    out << index << ": const " << getName() << " = " << value;
}

bool ClockVariable::setValue(PublicState* state, int32_t value)
{
    // A clock never goes below 0; a value from 0x3fffffff on has no bound
    // encoding, which is no fault of this one step.
    if (value < 0)
        return false;
    if (value >= ZONE_VALUE_LIMIT)
        throw BoundOutOfRange("Clock bound out of range: %d", value);
    state->setClock(clock, value);
    return true;
}

std::string ClockVariable::getName() const
{
    return ClockInfo::at(clock).name;
}

int32_t RegularVariable::getValue(PublicState* state)
{
    return state->getIntegers()[position];
}

bool RegularVariable::setValue(PublicState* state, int32_t value)
{
    const VariableInfo::Entry& e = VariableInfo::integers().at(position);
    // The range is inclusive: with min 0 and max 3, the value 4 returns false and the state keeps
    // its old value.
    if (value < e.min || value > e.max)
        return false;
    state->getIntegers()[position] = value;
    return true;
}

std::string RegularVariable::getName() const
{
    return VariableInfo::integers().at(position).name;
}

int32_t MetaVariable::getValue(PublicState* state)
{
    return state->getMetas()[position];
}

bool MetaVariable::setValue(PublicState* state, int32_t value)
{
    const VariableInfo::Entry& e = VariableInfo::metas().at(position);
    if (value < e.min || value > e.max)
        return false;
    state->getMetas()[position] = value;
    return true;
}

std::string MetaVariable::getName() const
{
    return VariableInfo::metas().at(position).name;
}

int32_t Location::getValue(PublicState* state)
{
    // 1 when the process is in this location, 0 otherwise.
    return state->getLocation(process) == location ? 1 : 0;
}

std::string Location::getName() const
{
    return location->name;
}

bool StaticVariable::setValue(PublicState*, int32_t newValue)
{
    if (newValue < min || newValue > max)
        return false;
    // The value is kept in the variable itself, not in any state.
    value = newValue;
    return true;
}

// ---- VariableTable

VariableTable::~VariableTable()
{
    clear();
}

Variable* VariableTable::add(Variable* parentVariable, Variable* v)
{
    // The table owns v from here, also when it cannot grow.
    std::unique_ptr<Variable> owned(v);
    // The index is the position the variable takes in variables, so variables[v->index] is v.
    v->index = size();
    // Room in both vectors first, so that they grow together and the pushes
    // below cannot fail; growth by doubling keeps adding n variables O(n).
    if (clocks.size() == clocks.capacity())
        clocks.reserve(2 * clocks.size() + 16);
    if (variables.size() == variables.capacity())
        variables.reserve(2 * variables.size() + 16);
    // A reserve that throws leaves v with owned, which deletes it; after both reserves neither
    // push can need to grow.
    variables.push_back(owned.release());
    const ClockVariable* clock = dynamic_cast<const ClockVariable*>(v);
    // clocks runs parallel to variables: the clock number for a ClockVariable, -1 for every other
    // kind.
    clocks.push_back(clock != nullptr ? clock->clock : -1);
    if (parentVariable != nullptr)
        parentVariable->addChild(v);
    return v;
}

Variable* VariableTable::addConstant(Variable* p, const KLOB::SymbolHandle& s, int32_t value)
{
    return add(p, new ConstantVariable(s, value));
}

Variable* VariableTable::addClock(Variable* p, const KLOB::SymbolHandle& s, int clock)
{
    return add(p, new ClockVariable(s, clock));
}

Variable* VariableTable::addRegular(Variable* p, const KLOB::SymbolHandle& s, int position)
{
    return add(p, new RegularVariable(s, position));
}

Variable* VariableTable::addMeta(Variable* p, const KLOB::SymbolHandle& s, int position)
{
    return add(p, new MetaVariable(s, position));
}

Variable* VariableTable::addLocation(Variable* p, const KLOB::SymbolHandle& s, int process,
                                     const ControlState* location)
{
    return add(p, new Location(s, process, location));
}

Variable* VariableTable::addStatic(Variable* p, const KLOB::SymbolHandle& s, const std::string& name, int32_t min,
                                   int32_t max)
{
    return add(p, new StaticVariable(s, name, min, max));
}

void VariableTable::clear()
{
    // Every variable the table added is deleted here.
    for (Variable* v : variables)
        delete v;
    variables.clear();
    clocks.clear();
}

std::set<int> VariableTable::getClockIndices(const VariableSet& set)
{
    std::set<int> result;
    // Non-clock variables are skipped; the result is sorted and without duplicates.
    for (Variable* v : set)
        if (ClockVariable* clock = dynamic_cast<ClockVariable*>(v))
            result.insert(clock->clock);
    return result;
}

std::set<int> VariableTable::getIntegerPositions(const VariableSet& set)
{
    std::set<int> result;
    for (Variable* v : set)
        if (RegularVariable* regular = dynamic_cast<RegularVariable*>(v))
            result.insert(regular->position);
    return result;
}

void VariableTable::print(std::ostream& out) const
{
    // One variable per line, in index order.
    for (Variable* v : variables) {
        v->print(out);
        out << "\n";
    }
}

void VariableTable::print(std::ostream& out, const VariableSet& set)
{
    // Names separated by spaces, with a trailing space and no newline.
    for (Variable* v : set)
        out << v->getName() << " ";
}
