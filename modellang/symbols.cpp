/*
 * Implements reference-counted handles over three kinds of heap record, plus the shared base-type
 * table. A record starts with count 1, owned by the handle that adopts it through a private
 * constructor; copying a handle adds one, and assignment or destruction drops one, freeing the
 * record at zero. Type records are freed through releaseType, which queues nested frees on a chain
 * instead of recursing. Symbols take increasing serials that order them. Scopes keep a symbol
 * vector with a name-to-index hash, searched up an uncounted parent chain.
 */
#include "modellang/symbols.h"

#include <string>
#include <unordered_map>
#include <vector>

namespace KLOB {
// count starts at 1 because the private TypeHandle(TypeRecord*) constructor adopts a record
// without counting it. Which of the other fields matter depends on the kind named by baseType.
struct TypeRecord
{
    int32_t count = 1;
    uint32_t prefix = 0;
    // Released in the reverse order of declaration: upper first.
    TypeHandle baseType;
    TypeHandle sub;
    ScopeHandle scope;
    ExpressionHandle size;
    ExpressionHandle lower;
    ExpressionHandle upper;
    // The next record to release, while this one waits to be released.
    TypeRecord* nextReleased = nullptr;
};

// owner is raw and adds nothing to the scope's count. data is a void pointer, so deleting the
// record never frees it.
struct SymbolRecord
{
    int32_t count = 1;
    ScopeRecord* owner = nullptr;
    TypeHandle type;
    void* data = nullptr;
    std::string name;
    uint64_t serial = 0;
};

// parent is uncounted and is followed only while hasParent is set. names maps a name to its index
// in symbols.
struct ScopeRecord
{
    int32_t count = 1;
    bool hasParent = false;
    ScopeRecord* parent = nullptr;
    std::vector<SymbolHandle> symbols;
    // Looked up for every identifier read: hashed, so that a scope of
    // many names costs no more per lookup than a small one.
    std::unordered_map<std::string, int32_t> names;
};

namespace {
// Starts at 1 and is raised once per addSymbol, so serial 0 is left for the empty handle in
// comparisons.
uint64_t nextSymbolSerial = 1;

// BaseCount, the last entry, equals 18 and sizes the table. A new base type goes before it,
// together with an accessor.
enum BaseIndex {
    BaseUntyped,
    BaseVoid,
    BaseClock,
    BaseInt,
    BaseBool,
    BaseLocation,
    BaseChannel,
    BaseTemplate,
    BaseInstance,
    BaseFunction,
    BaseArray,
    BaseRecord,
    BaseProcess,
    BaseTypedef,
    BaseInvariant,
    BaseGuard,
    BaseDiff,
    BaseConstraint,
    BaseCount
};

// Made once, in table order, on first use; never freed, so handles in
// other static objects stay valid through process exit.
const TypeHandle* baseTable()
{
    // A function-local static is built once, on the first call of any base accessor. The array
    // from new[] is never deleted.
    static const TypeHandle* table = [] {
        TypeHandle* bases = new TypeHandle[BaseCount];
        for (int i = 0; i < BaseCount; ++i)
            bases[i] = TypeHandle::createBase();
        return bases;
    }();
    return table;
}
}

namespace {
// Releasing a type releases the types it holds (element types, field
// types through their scopes), and those theirs.  Nested releases are
// chained through the records themselves and done by the outermost one in
// a loop, so that a deep type never becomes a deep call stack and no
// release needs memory.
TypeRecord* pendingRelease = nullptr;
bool releasing = false;

// Worked trace: array type A holds array type B, which holds int type C, each held only by its
// parent. Deleting A drops B to zero, and since releasing is set, B is queued. The loop then
// deletes B, whose destruction queues C, and the next turn deletes C. The call stack never grows
// past one nested releaseType.
void releaseType(TypeRecord* record)
{
    if (releasing) {
        record->nextReleased = pendingRelease;
        pendingRelease = record;
        return;
    }
    // Set before the first delete, so that every release this delete triggers is queued instead of
    // recursing.
    releasing = true;
    delete record;
    while (pendingRelease != nullptr) {
        // The record is unlinked before it is deleted, because deleting it may queue more records.
        // Those must join the remaining chain rather than overwrite it.
        TypeRecord* next = pendingRelease;
        pendingRelease = next->nextReleased;
        delete next;
    }
    releasing = false;
}
}

// ---- TypeHandle ----

TypeHandle::TypeHandle(TypeRecord* record) : record(record) {}

TypeHandle::TypeHandle(const TypeHandle& other) : record(other.record)
{
    if (record != nullptr)
        ++record->count;
}

// The new record is counted before the old one is dropped. Self-assignment of a sole handle
// therefore goes from 1 to 2 and back to 1, instead of freeing the record in use.
TypeHandle& TypeHandle::operator=(const TypeHandle& other)
{
    TypeRecord* taken = other.record;
    if (taken != nullptr)
        ++taken->count;
    TypeRecord* old = record;
    record = taken;
    if (old != nullptr && --old->count == 0)
        releaseType(old);
    return *this;
}

TypeHandle::~TypeHandle()
{
    if (record != nullptr && --record->count == 0)
        releaseType(record);
}

// This and the accessors down to setPrefix dereference record unchecked, so the handle must not be
// empty.
TypeHandle TypeHandle::getBase() const
{
    return record->baseType;
}
TypeHandle TypeHandle::getSub() const
{
    return record->sub;
}
ScopeHandle TypeHandle::getScope() const
{
    return record->scope;
}
// getScope, getParameters and getRecordFields return the same field. The create functions fill it
// with parameters for function and template types and with fields for record types.
ScopeHandle TypeHandle::getParameters() const
{
    return record->scope;
}
ScopeHandle TypeHandle::getRecordFields() const
{
    return record->scope;
}
ExpressionHandle TypeHandle::getArraySize() const
{
    return record->size;
}

std::pair<ExpressionHandle, ExpressionHandle> TypeHandle::getRange() const
{
    return {record->lower, record->upper};
}

uint32_t TypeHandle::getPrefix() const
{
    return record->prefix;
}

bool TypeHandle::hasPrefix(uint32_t bits) const
{
    return (record->prefix & bits) != 0;
}

// Builds a separate record with count 1 that shares its parts through handle copies. For prefix 5
// (urgent and constant), setPrefix(false, PrefixConstant) gives 1 and setPrefix(true, PrefixMeta)
// gives 37. The result compares unequal to this type, because == compares records.
TypeHandle TypeHandle::setPrefix(bool flag, uint32_t bits) const
{
    TypeRecord* copy = new TypeRecord;
    copy->prefix = flag ? (record->prefix | bits) : (record->prefix & ~bits);
    copy->baseType = record->baseType;
    copy->sub = record->sub;
    copy->scope = record->scope;
    copy->size = record->size;
    copy->lower = record->lower;
    copy->upper = record->upper;
    return TypeHandle(copy);
}

// Peels array layers from the outside in, then names the element. An array of size 3 of arrays of
// size 5 of int, with sizes printing as 3 and 5, gives "int[3][5]". Kinds without a branch below,
// such as function or typedef types, print "unknown".
std::string TypeHandle::toString() const
{
    if (record == nullptr)
        return "null";
    std::string suffix;
    TypeHandle type = *this;
    while (!type.empty() && type.getBase() == arrayBase()) {
        suffix += "[";
        suffix += type.getArraySize().toString();
        suffix += "]";
        type = type.getSub();
    }
    std::string text;
    if (type.empty())
        text = "null";
    else {
        TypeHandle base = type.getBase();
        if (base == intBase())
            text = "int";
        else if (base == boolBase())
            text = "bool";
        else if (base == clockBase())
            text = "clock";
        else if (base == channelBase())
            text = "channel";
        else if (base == invariantBase())
            text = "invariant";
        else if (base == guardBase())
            text = "guard";
        else if (base == diffBase())
            text = "diff";
        else if (base == constraintBase())
            text = "constraint";
        else if (base == recordBase()) {
            text = "struct { ";
            ScopeHandle fields = type.getRecordFields();
            // An empty field scope prints as "struct { }" instead of calling getSize on an empty
            // handle.
            int32_t n = fields.empty() ? 0 : fields.getSize();
            for (int32_t i = 0; i < n; ++i) {
                SymbolHandle field = fields.getSymbol(i);
                text += field.getType().toString();
                text += " ";
                text += field.getName();
                text += "; ";
            }
            text += "}";
        } else
            text = "unknown";
    }
    return text + suffix;
}

TypeHandle TypeHandle::createInteger(ExpressionHandle lower, ExpressionHandle upper)
{
    TypeRecord* r = new TypeRecord;
    r->baseType = intBase();
    r->lower = lower;
    r->upper = upper;
    return TypeHandle(r);
}

TypeHandle TypeHandle::createRecord(ScopeHandle fields)
{
    TypeRecord* r = new TypeRecord;
    r->baseType = recordBase();
    r->scope = fields;
    return TypeHandle(r);
}

TypeHandle TypeHandle::createFunction(ScopeHandle parameters, TypeHandle returnType)
{
    TypeRecord* r = new TypeRecord;
    r->baseType = functionBase();
    r->scope = parameters;
    r->sub = returnType;
    return TypeHandle(r);
}

TypeHandle TypeHandle::createArray(ExpressionHandle size, TypeHandle element)
{
    TypeRecord* r = new TypeRecord;
    r->baseType = arrayBase();
    r->size = size;
    r->sub = element;
    return TypeHandle(r);
}

TypeHandle TypeHandle::createTypeName(TypeHandle named)
{
    TypeRecord* r = new TypeRecord;
    r->baseType = typedefBase();
    r->sub = named;
    return TypeHandle(r);
}

TypeHandle TypeHandle::createTemplate(ScopeHandle parameters)
{
    TypeRecord* r = new TypeRecord;
    r->baseType = templateBase();
    r->scope = parameters;
    return TypeHandle(r);
}

TypeHandle TypeHandle::createProcess(ScopeHandle scope)
{
    TypeRecord* r = new TypeRecord;
    r->baseType = processBase();
    r->scope = scope;
    return TypeHandle(r);
}

// After this assignment the record's count is 2: one for the returned handle and one for its own
// baseType, which nothing ever drops.
TypeHandle TypeHandle::createBase()
{
    TypeRecord* r = new TypeRecord;
    TypeHandle handle(r);
    // The record holds a handle to itself, so it is never freed.
    r->baseType = handle;
    return handle;
}

const TypeHandle& TypeHandle::untypedBase()
{
    return baseTable()[BaseUntyped];
}
const TypeHandle& TypeHandle::voidBase()
{
    return baseTable()[BaseVoid];
}
const TypeHandle& TypeHandle::clockBase()
{
    return baseTable()[BaseClock];
}
const TypeHandle& TypeHandle::intBase()
{
    return baseTable()[BaseInt];
}
const TypeHandle& TypeHandle::boolBase()
{
    return baseTable()[BaseBool];
}
const TypeHandle& TypeHandle::locationBase()
{
    return baseTable()[BaseLocation];
}
const TypeHandle& TypeHandle::channelBase()
{
    return baseTable()[BaseChannel];
}
const TypeHandle& TypeHandle::templateBase()
{
    return baseTable()[BaseTemplate];
}
const TypeHandle& TypeHandle::instanceBase()
{
    return baseTable()[BaseInstance];
}
const TypeHandle& TypeHandle::functionBase()
{
    return baseTable()[BaseFunction];
}
const TypeHandle& TypeHandle::arrayBase()
{
    return baseTable()[BaseArray];
}
const TypeHandle& TypeHandle::recordBase()
{
    return baseTable()[BaseRecord];
}
const TypeHandle& TypeHandle::processBase()
{
    return baseTable()[BaseProcess];
}
const TypeHandle& TypeHandle::typedefBase()
{
    return baseTable()[BaseTypedef];
}
const TypeHandle& TypeHandle::invariantBase()
{
    return baseTable()[BaseInvariant];
}
const TypeHandle& TypeHandle::guardBase()
{
    return baseTable()[BaseGuard];
}
const TypeHandle& TypeHandle::diffBase()
{
    return baseTable()[BaseDiff];
}
const TypeHandle& TypeHandle::constraintBase()
{
    return baseTable()[BaseConstraint];
}

std::ostream& operator<<(std::ostream& out, const TypeHandle& type)
{
    return out << type.toString();
}

std::ostream& operator<<(std::ostream& out, const IntRange& range)
{
    return out << "[" << range.lower << ", " << range.upper << "]";
}

// ---- SymbolHandle ----

SymbolHandle::SymbolHandle(SymbolRecord* record) : record(record) {}

SymbolHandle::SymbolHandle(const SymbolHandle& other) : record(other.record)
{
    if (record != nullptr)
        ++record->count;
}

// Uses the same count-first order as TypeHandle's assignment. Symbol records are deleted directly,
// though their type handles still release through releaseType.
SymbolHandle& SymbolHandle::operator=(const SymbolHandle& other)
{
    SymbolRecord* taken = other.record;
    if (taken != nullptr)
        ++taken->count;
    SymbolRecord* old = record;
    record = taken;
    if (old != nullptr && --old->count == 0)
        delete old;
    return *this;
}

SymbolHandle::~SymbolHandle()
{
    if (record != nullptr && --record->count == 0)
        delete record;
}

// For example, symbols with serials 4 and 9 sort 4 first, whatever their addresses. Two handles
// tie only when both are empty or they share a record.
bool SymbolHandle::operator<(const SymbolHandle& other) const
{
    uint64_t a = record == nullptr ? 0 : record->serial;
    uint64_t b = other.record == nullptr ? 0 : other.record->serial;
    return a < b;
}

// The private constructor adopts without counting, so the owner's count is raised first to balance
// the drop when the returned handle dies.
ScopeHandle SymbolHandle::getScope() const
{
    ScopeRecord* owner = record->owner;
    if (owner != nullptr)
        ++owner->count;
    return ScopeHandle(owner);
}

TypeHandle SymbolHandle::getType() const
{
    return record->type;
}
void SymbolHandle::setType(const TypeHandle& type)
{
    record->type = type;
}
void* SymbolHandle::getData() const
{
    return record->data;
}
void SymbolHandle::setData(void* data)
{
    record->data = data;
}
std::string SymbolHandle::getName() const
{
    return record->name;
}
// Unlike the other symbol getters, this returns 0 for an empty handle instead of dereferencing it.
uint64_t SymbolHandle::getSerial() const
{
    return record == nullptr ? 0 : record->serial;
}

// ---- ScopeHandle ----

ScopeHandle::ScopeHandle(ScopeRecord* record) : record(record) {}

ScopeHandle::ScopeHandle(const ScopeHandle& other) : record(other.record)
{
    if (record != nullptr)
        ++record->count;
}

ScopeHandle& ScopeHandle::operator=(const ScopeHandle& other)
{
    ScopeRecord* taken = other.record;
    if (taken != nullptr)
        ++taken->count;
    ScopeRecord* old = record;
    record = taken;
    if (old != nullptr && --old->count == 0)
        delete old;
    return *this;
}

ScopeHandle::~ScopeHandle()
{
    if (record != nullptr && --record->count == 0)
        delete record;
}

ScopeHandle ScopeHandle::createScope()
{
    return ScopeHandle(new ScopeRecord);
}

// An empty parent still sets hasParent, with a null parent. resolve then stops at this scope, and
// getParent throws.
ScopeHandle ScopeHandle::createScope(const ScopeHandle& parent)
{
    ScopeRecord* r = new ScopeRecord;
    r->hasParent = true;
    r->parent = parent.record;
    return ScopeHandle(r);
}

// A symbol with an empty name is listed but never indexed, so it can be reached by position only.
// A repeated name points the index at the newest symbol: adding "x" at 0 and again at 1 makes
// getIndexOf("x") return 1, while position 0 stays in the list.
SymbolHandle ScopeHandle::addSymbol(const std::string& name, const TypeHandle& type, void* data)
{
    SymbolRecord* s = new SymbolRecord;
    // Held from the start: copying the name may run out of memory.
    SymbolHandle symbol(s);
    s->owner = record;
    s->type = type;
    s->data = data;
    s->name = name;
    s->serial = nextSymbolSerial++;
    record->symbols.push_back(symbol);
    if (!name.empty())
        record->names[name] = int32_t(record->symbols.size() - 1);
    return symbol;
}

// The symbols keep their first owner, so getScope on them does not name this scope. Names follow
// addSymbol's newest-wins rule, so adding a scope of n symbols to itself leaves 2n, with each name
// pointing at its second copy.
void ScopeHandle::add(const ScopeHandle& other)
{
    // Copy first: adding a scope to itself must not walk a growing list.
    std::vector<SymbolHandle> symbols = other.record->symbols;
    for (const SymbolHandle& symbol : symbols) {
        record->symbols.push_back(symbol);
        const std::string& name = symbol.record->name;
        if (!name.empty())
            record->names[name] = int32_t(record->symbols.size() - 1);
    }
}

int32_t ScopeHandle::getSize() const
{
    return int32_t(record->symbols.size());
}

SymbolHandle ScopeHandle::getSymbol(int32_t position) const
{
    // Position must lie between 0 and getSize() - 1; there is no range check.
    return record->symbols[size_t(position)];
}

// Searches this scope only, not its parents, and returns -1 when the name is missing.
int32_t ScopeHandle::getIndexOf(const std::string& name) const
{
    auto it = record->names.find(name);
    return it == record->names.end() ? -1 : it->second;
}

// Walks from this scope outward and stops at the first scope that has the name, so an inner name
// hides an outer one. symbol is written only on success.
bool ScopeHandle::resolve(const std::string& name, SymbolHandle& symbol) const
{
    for (const ScopeRecord* scope = record; scope != nullptr; scope = scope->hasParent ? scope->parent : nullptr) {
        auto it = scope->names.find(name);
        if (it != scope->names.end()) {
            symbol = scope->symbols[size_t(it->second)];
            return true;
        }
    }
    return false;
}

bool ScopeHandle::hasParent() const
{
    return record->hasParent;
}

ScopeHandle ScopeHandle::getParent() const
{
    // Throws for a root scope and for one made with an empty parent. Otherwise the parent's count
    // is raised, because the private constructor adopts without counting.
    if (!record->hasParent || record->parent == nullptr)
        throw NoParentException();
    ++record->parent->count;
    return ScopeHandle(record->parent);
}
}
