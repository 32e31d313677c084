// The cells compiled code reads and writes.  Variable is one node of the
// tree of a model's names (the global frame, processes, functions, arrays,
// records and their elements and fields), reached by its index in the one
// VariableTable; each kind knows where its value lives: ConstantVariable (a
// fixed value: inner nodes, function entries, channel ids, reference
// aliases), ClockVariable, RegularVariable and MetaVariable (in a state),
// Location (1 while its process is there) and StaticVariable (outside every
// state: locals, parameters, constants).  setValue answers false outside the
// range; increment wraps as 32-bit arithmetic first.  A variable with many
// children finds them by symbol through an index, so name resolution in a
// large model does not walk the siblings.  VariableSet orders by table
// index, never by address.  The compilers fill the table, the interpreter
// reads it.
#ifndef MODEL_VARIABLE_H
#define MODEL_VARIABLE_H

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/object.h"
#include "modellang/symbols.h"

class PublicState;
class ControlState;

// A name that compiled code reads or writes.  The code reaches it by its
// index in the one VariableTable; the variable knows where its value lives.
class Variable
{
public:
    explicit Variable(const KLOB::SymbolHandle& symbol);
    virtual ~Variable() = default;

    virtual int32_t getValue(PublicState* state);
    // False when the value is outside the variable's range (nothing written).
    virtual bool setValue(PublicState* state, int32_t value);
    // setValue of the 32-bit two's-complement sum.
    bool increment(PublicState* state, int32_t delta);
    virtual std::string getName() const;
    virtual void print(std::ostream& out) const;

    void addChild(Variable* child);
    int getChildCount() const;
    Variable* getChild(int n) const;
    Variable* findChild(const KLOB::SymbolHandle& symbol) const;
    Variable* lookup(const KLOB::SymbolHandle& symbol) const;

    Variable(const Variable&) = delete;
    Variable& operator=(const Variable&) = delete;

    int index;
    KLOB::SymbolHandle symbol;
    Variable* firstChild;
    Variable* nextSibling;
    Variable* parent;

private:
    // Children by position too, so that array access is constant-time.
    std::vector<Variable*> children;
    // Once a variable has many children (a scope of a large model), the
    // first child of each symbol by the symbol's serial, so that name
    // resolution does not walk the siblings.
    std::unique_ptr<std::unordered_map<uint64_t, Variable*>> bySymbol;
};

class ConstantVariable : public Variable
{
public:
    ConstantVariable(const KLOB::SymbolHandle& symbol, int32_t value) : Variable(symbol), value(value) {}
    int32_t getValue(PublicState*) override { return value; }
    void print(std::ostream& out) const override;
    int32_t value;
};

class ClockVariable : public Variable
{
public:
    ClockVariable(const KLOB::SymbolHandle& symbol, int clock) : Variable(symbol), clock(clock) {}
    int32_t getValue(PublicState*) override { return clock; }
    bool setValue(PublicState* state, int32_t value) override;
    std::string getName() const override;
    int clock;
};

class RegularVariable : public Variable
{
public:
    RegularVariable(const KLOB::SymbolHandle& symbol, int position) : Variable(symbol), position(position) {}
    int32_t getValue(PublicState* state) override;
    bool setValue(PublicState* state, int32_t value) override;
    std::string getName() const override;
    int position;
};

class MetaVariable : public Variable
{
public:
    MetaVariable(const KLOB::SymbolHandle& symbol, int position) : Variable(symbol), position(position) {}
    int32_t getValue(PublicState* state) override;
    bool setValue(PublicState* state, int32_t value) override;
    std::string getName() const override;
    int position;
};

// A location predicate: 1 while its process is in the location.
class Location : public Variable
{
public:
    Location(const KLOB::SymbolHandle& symbol, int process, const ControlState* location)
        : Variable(symbol), process(process), location(location)
    {}
    int32_t getValue(PublicState* state) override;
    std::string getName() const override;
    int process;
    const ControlState* location;
};

// A cell whose value lives in the object, outside every state.
class StaticVariable : public Variable
{
public:
    StaticVariable(const KLOB::SymbolHandle& symbol, const std::string& name, int32_t min, int32_t max)
        : Variable(symbol), name(name), min(min), max(max), value(0)
    {}
    int32_t getValue(PublicState*) override { return value; }
    bool setValue(PublicState* state, int32_t value) override;
    std::string getName() const override { return name; }
    std::string name;
    int32_t min;
    int32_t max;
    int32_t value;
};

// Sets of variables are ordered by table index, never by address, so that
// whatever is printed or walked from them is the same on every run.
struct VariableOrder
{
    bool operator()(const Variable* a, const Variable* b) const { return a->index < b->index; }
};
using VariableSet = std::set<Variable*, VariableOrder>;

class VariableTable : public base::Object
{
public:
    VariableTable() = default;
    ~VariableTable() override;

    Variable* add(Variable* parent, Variable* v);
    Variable* addConstant(Variable* parent, const KLOB::SymbolHandle& symbol, int32_t value);
    Variable* addClock(Variable* parent, const KLOB::SymbolHandle& symbol, int clock);
    Variable* addRegular(Variable* parent, const KLOB::SymbolHandle& symbol, int position);
    Variable* addMeta(Variable* parent, const KLOB::SymbolHandle& symbol, int position);
    Variable* addLocation(Variable* parent, const KLOB::SymbolHandle& symbol, int process,
                          const ControlState* location);
    Variable* addStatic(Variable* parent, const KLOB::SymbolHandle& symbol, const std::string& name, int32_t min,
                        int32_t max);

    int size() const { return static_cast<int>(variables.size()); }
    Variable* at(int i) const { return variables[static_cast<size_t>(i)]; }
    Variable* operator[](int i) const { return at(i); }
    // The clock of entry i, or -1 when it is no clock: resolved when the
    // entry is added, so that the clock test of the interpreter needs no cast.
    int32_t clockAt(int i) const { return clocks[static_cast<size_t>(i)]; }
    void clear();

    static std::set<int> getClockIndices(const VariableSet& variables);
    static std::set<int> getIntegerPositions(const VariableSet& variables);

    void print(std::ostream& out) const;
    static void print(std::ostream& out, const VariableSet& variables);

private:
    std::vector<Variable*> variables;
    std::vector<int32_t> clocks;
};

#endif
