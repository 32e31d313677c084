// Symbols, scopes and types of a loaded model, and integer ranges:
// SymbolHandle, ScopeHandle and TypeHandle, counted handles to shared records
// (copying shares the record, the last handle frees it), the TypePrefix bits
// and IntRange.  The base types are made together on first use; symbols
// order by creation; a scope finds its names by hash.
#ifndef MODELLANG_SYMBOLS_H
#define MODELLANG_SYMBOLS_H

#include <cstdint>
#include <exception>
#include <ostream>
#include <string>
#include <utility>

namespace KLOB {
class ExpressionHandle;
class ScopeHandle;
class TypeHandle;
struct SymbolRecord;
struct ScopeRecord;
struct TypeRecord;

enum TypePrefix : uint32_t {
    PrefixUrgent = 1,
    PrefixCommitted = 2,
    PrefixConstant = 4,
    PrefixBroadcast = 8,
    PrefixReference = 16,
    PrefixMeta = 32
};

class NoParentException : public std::exception
{
public:
    const char* what() const noexcept override { return "NoParentException"; }
};

class TypeHandle
{
public:
    TypeHandle() = default;
    TypeHandle(const TypeHandle& other);
    TypeHandle& operator=(const TypeHandle& other);
    ~TypeHandle();

    bool empty() const { return record == nullptr; }
    bool operator==(const TypeHandle& other) const { return record == other.record; }
    bool operator!=(const TypeHandle& other) const { return record != other.record; }

    TypeHandle getBase() const;
    TypeHandle getSub() const;
    TypeHandle getReturnType() const { return getSub(); }
    ScopeHandle getScope() const;
    ScopeHandle getParameters() const;
    ScopeHandle getRecordFields() const;
    ExpressionHandle getArraySize() const;
    std::pair<ExpressionHandle, ExpressionHandle> getRange() const;
    uint32_t getPrefix() const;
    bool hasPrefix(uint32_t bits) const;
    // A new type equal to this one with the bits set (flag true) or
    // cleared (flag false); this type is left unchanged.
    TypeHandle setPrefix(bool flag, uint32_t bits) const;
    std::string toString() const;

    static TypeHandle createInteger(ExpressionHandle lower, ExpressionHandle upper);
    static TypeHandle createRecord(ScopeHandle fields);
    static TypeHandle createFunction(ScopeHandle parameters, TypeHandle returnType);
    static TypeHandle createArray(ExpressionHandle size, TypeHandle element);
    static TypeHandle createTypeName(TypeHandle named);
    static TypeHandle createTemplate(ScopeHandle parameters);
    static TypeHandle createProcess(ScopeHandle scope);
    static TypeHandle createBase();

    // The 18 base types, shared by every model.  All are made together,
    // in this order, on the first use of any of them.
    static const TypeHandle& untypedBase();
    static const TypeHandle& voidBase();
    static const TypeHandle& clockBase();
    static const TypeHandle& intBase();
    static const TypeHandle& boolBase();
    static const TypeHandle& locationBase();
    static const TypeHandle& channelBase();
    static const TypeHandle& templateBase();
    static const TypeHandle& instanceBase();
    static const TypeHandle& functionBase();
    static const TypeHandle& arrayBase();
    static const TypeHandle& recordBase();
    static const TypeHandle& processBase();
    static const TypeHandle& typedefBase();
    static const TypeHandle& invariantBase();
    static const TypeHandle& guardBase();
    static const TypeHandle& diffBase();
    static const TypeHandle& constraintBase();

private:
    explicit TypeHandle(TypeRecord* record);
    TypeRecord* record = nullptr;
};

class SymbolHandle
{
public:
    SymbolHandle() = default;
    SymbolHandle(const SymbolHandle& other);
    SymbolHandle& operator=(const SymbolHandle& other);
    ~SymbolHandle();

    bool empty() const { return record == nullptr; }
    bool operator==(const SymbolHandle& other) const { return record == other.record; }
    bool operator!=(const SymbolHandle& other) const { return record != other.record; }
    // Creation order, the empty handle first: every ordered set and map
    // of symbols follows it, never addresses.
    bool operator<(const SymbolHandle& other) const;

    ScopeHandle getScope() const;
    TypeHandle getType() const;
    void setType(const TypeHandle& type);
    void* getData() const;
    void setData(void* data);
    std::string getName() const;
    uint64_t getSerial() const;

private:
    friend class ScopeHandle;
    explicit SymbolHandle(SymbolRecord* record);
    SymbolRecord* record = nullptr;
};

class ScopeHandle
{
public:
    ScopeHandle() = default;
    ScopeHandle(const ScopeHandle& other);
    ScopeHandle& operator=(const ScopeHandle& other);
    ~ScopeHandle();

    bool empty() const { return record == nullptr; }
    bool operator==(const ScopeHandle& other) const { return record == other.record; }
    bool operator!=(const ScopeHandle& other) const { return record != other.record; }

    static ScopeHandle createScope();
    // The parent is not kept alive by the new scope.
    static ScopeHandle createScope(const ScopeHandle& parent);

    SymbolHandle addSymbol(const std::string& name, const TypeHandle& type, void* data);
    void add(const ScopeHandle& other);
    int32_t getSize() const;
    SymbolHandle getSymbol(int32_t position) const;
    int32_t getIndexOf(const std::string& name) const;
    bool resolve(const std::string& name, SymbolHandle& symbol) const;
    bool hasParent() const;
    ScopeHandle getParent() const;

private:
    friend class SymbolHandle;
    explicit ScopeHandle(ScopeRecord* record);
    ScopeRecord* record = nullptr;
};

std::ostream& operator<<(std::ostream& out, const TypeHandle& type);

// An integer interval, both bounds included; empty when upper < lower.
struct IntRange
{
    int32_t lower;
    int32_t upper;

    IntRange() : lower(INT32_MAX), upper(INT32_MIN) {}
    explicit IntRange(int32_t value) : lower(value), upper(value) {}
    IntRange(int32_t lower, int32_t upper) : lower(lower), upper(upper) {}

    bool operator==(const IntRange& other) const { return lower == other.lower && upper == other.upper; }
    bool operator!=(const IntRange& other) const { return !(*this == other); }
    IntRange intersect(const IntRange& other) const
    {
        return IntRange(lower > other.lower ? lower : other.lower, upper < other.upper ? upper : other.upper);
    }
    IntRange join(const IntRange& other) const
    {
        return IntRange(lower < other.lower ? lower : other.lower, upper > other.upper ? upper : other.upper);
    }
    bool contains(int32_t value) const { return lower <= value && value <= upper; }
    bool contains(const IntRange& other) const { return lower <= other.lower && other.upper <= upper; }
    bool isEmpty() const { return upper < lower; }
};

std::ostream& operator<<(std::ostream& out, const IntRange& range);
}

#include "modellang/expression.h"

#endif
