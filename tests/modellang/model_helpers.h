// Building models from text in tests and reading back what was built.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "modellang/diagnostics.h"
#include "modellang/loader.h"
#include "modellang/parser.h"
#include "modellang/symbols.h"
#include "modellang/system.h"
#include "modellang/systembuilder.h"

namespace testing_support {

// Messages joined by " | ".
inline std::string messages(const std::vector<KLOB::Diagnostic>& list)
{
    // Keeps the list's order: messages "A" and "B" give "A | B", and an empty list gives "".
    std::string all;
    for (const KLOB::Diagnostic& d : list) {
        if (!all.empty())
            all += " | ";
        all += d.message;
    }
    return all;
}

// A type with its prefix bits, range and array levels, for example
// "const int[0,3]" or "array 2 of array 3 of int[-32767,32767]".
inline std::string describeType(const KLOB::TypeHandle& type)
{
    using KLOB::TypeHandle;
    // The empty handle is printed as "none", also when it turns up as an array element or a record
    // field.
    if (type.empty())
        return "none";
    std::string prefix;
    const struct
    {
        uint32_t bit;
        const char* text;
    } bits[] = {{KLOB::PrefixUrgent, "urgent "},  {KLOB::PrefixCommitted, "committed "},
                {KLOB::PrefixConstant, "const "}, {KLOB::PrefixBroadcast, "broadcast "},
                {KLOB::PrefixReference, "ref "},  {KLOB::PrefixMeta, "meta "}};
    // Prefixes are printed in this table's order whatever order they were declared in, and several
    // may stack, as in "const meta ".
    for (const auto& b : bits)
        if (type.hasPrefix(b.bit))
            prefix += b.text;
    TypeHandle base = type.getBase();
    // Only the outermost level's prefixes come before "array"; the element type is described by
    // recursion with its own prefixes.
    if (base == TypeHandle::arrayBase())
        return prefix + "array " + type.getArraySize().toString() + " of " + describeType(type.getSub());
    if (base == TypeHandle::intBase()) {
        auto range = type.getRange();
        // Only the lower bound is checked: an empty one means the type has no range and prints as
        // plain "int".
        if (range.first.empty())
            return prefix + "int";
        return prefix + "int[" + range.first.toString() + "," + range.second.toString() + "]";
    }
    if (base == TypeHandle::recordBase()) {
        std::string text = prefix + "struct {";
        KLOB::ScopeHandle fields = type.getRecordFields();
        // Fields are listed in scope order, each as its type and name followed by a semicolon.
        for (int32_t i = 0; i < fields.getSize(); ++i)
            text += " " + describeType(fields.getSymbol(i).getType()) + " " + fields.getSymbol(i).getName() + ";";
        return text + " }";
    }
    const struct
    {
        const TypeHandle& (*base)();
        const char* text;
    } names[] = {{TypeHandle::voidBase, "void"},
                 {TypeHandle::clockBase, "clock"},
                 {TypeHandle::boolBase, "bool"},
                 {TypeHandle::locationBase, "location"},
                 {TypeHandle::channelBase, "chan"},
                 {TypeHandle::invariantBase, "invariant"},
                 {TypeHandle::guardBase, "guard"},
                 {TypeHandle::diffBase, "diff"},
                 {TypeHandle::constraintBase, "constraint"},
                 {TypeHandle::untypedBase, "untyped"},
                 {TypeHandle::functionBase, "function"},
                 {TypeHandle::templateBase, "template"}};
    // Each entry's accessor is called and its result compared with the base; a base in none of
    // these tables prints as "other".
    for (const auto& n : names)
        if (base == n.base())
            return prefix + n.text;
    return prefix + "other";
}

// The symbol of a name in a scope, or the empty handle.
inline KLOB::SymbolHandle lookup(const KLOB::ScopeHandle& scope, const std::string& name)
{
    KLOB::SymbolHandle symbol;
    // The empty handle is returned on failure rather than whatever resolve may have left in
    // symbol.
    if (!scope.resolve(name, symbol))
        return KLOB::SymbolHandle();
    return symbol;
}

// Owns a model and its diagnostics. The meaning of ok depends on the builder function that filled
// it.
struct Built
{
    // The model exists from construction, so a builder or loader can write into it at once.
    std::unique_ptr<KLOB::TimedAutomataSystem> model = std::make_unique<KLOB::TimedAutomataSystem>();
    KLOB::ErrorCollector errors;
    bool ok = false;

    std::string errorText() const { return messages(errors.getErrors()); }
    std::string warningText() const { return messages(errors.getWarnings()); }
    // Scans the globals by name and returns the first match, or nullptr. The pointer stays valid
    // only while the model and its globals list are unchanged.
    KLOB::VariableDecl* global(const std::string& name) const
    {
        for (KLOB::VariableDecl& v : model->getGlobals().variables)
            if (v.symbol.getName() == name)
                return &v;
        return nullptr;
    }
};

// The whole-model text through the system builder only (no type check).
inline std::unique_ptr<Built> buildText(const std::string& text)
{
    auto built = std::make_unique<Built>();
    KLOB::SystemBuilder builder(built->model.get());
    // readModelText's own result is discarded, so ok below comes only from whether any error was
    // collected.
    KLOB::readModelText(text.c_str(), &builder, &built->errors, true, KLOB::ParseModel);
    built->ok = !built->errors.hasErrors();
    return built;
}

// The whole-model text read and type-checked.
inline std::unique_ptr<Built> loadText(const std::string& text)
{
    auto built = std::make_unique<Built>();
    // Here ok is the loader's own answer.
    built->ok = KLOB::loadModelText(text.c_str(), &built->errors, built->model.get(), true);
    return built;
}

}  // namespace testing_support
