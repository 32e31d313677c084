// The stage registry: FilterConfiguration maps stage names (StageName of
// propertykeys.h, compared as text) to FilterFactory functions, the
// engine's defaults at first (no clock-reduction stage among them).  A
// checker replaces or aliases entries (alias copies the factory of that
// moment), so every pipeline it builds gets its normalisation, transition
// order or progress report.  createAs<T> keeps a made stage only when it
// has the interface T; requireAs<T> raises Bug instead, for the stages a
// search cannot do without, naming the stage an alias was copied from.
#ifndef ENGINE_CHECKERS_FILTERCONFIGURATION_H
#define ENGINE_CHECKERS_FILTERCONFIGURATION_H

#include <cstring>
#include <map>

#include "foundation/object.h"
#include "foundation/pipeline.h"
#include "model/errors.h"

// Makes a new stage; null for none.
using FilterFactory = pipeline::Connectable* (*)();

// The registry of replaceable stages: each pipeline asks it for a stage by
// name, so a checker can swap one kind of stage (normalisation, transition
// order, progress report) in every pipeline it builds.
class FilterConfiguration : public base::Object
{
public:
    // The default stages of the engine.
    FilterConfiguration();
    ~FilterConfiguration() override;
    FilterConfiguration(const FilterConfiguration&) = delete;
    FilterConfiguration& operator=(const FilterConfiguration&) = delete;

    void setFactory(const char* name, FilterFactory factory);
    // name gets the factory other has now; a later change of other does not
    // follow.
    void alias(const char* name, const char* other);
    // A new stage owned by the caller; null when the name has no factory.
    pipeline::Connectable* create(const char* name) const;
    // The name the factory of name was set under: other for an alias of
    // other, else name itself.
    const char* sourceOf(const char* name) const;

    // Makes the stage and keeps it only when it has the interface T.
    template <class T>
    T* createAs(const char* name) const
    {
        pipeline::Connectable* stage = create(name);
        T* typed = dynamic_cast<T*>(stage);
        if (typed == nullptr) {
            delete stage;
        }
        return typed;
    }

    // As createAs for a stage the pipeline cannot do without: raises Bug
    // when the name has no factory or the stage lacks the interface.
    template <class T>
    T* requireAs(const char* name) const
    {
        T* typed = createAs<T>(name);
        if (typed == nullptr) {
            // The stage a checker chose, not the slot it put it in.
            throw Bug("The stage registry has no stage \"%s\" of the kind the search needs", sourceOf(name));
        }
        return typed;
    }

private:
    // Names are compared by their text, so an equal text at another address
    // finds the same entry.
    struct NameLess
    {
        bool operator()(const char* a, const char* b) const { return std::strcmp(a, b) < 0; }
    };
    struct Entry
    {
        FilterFactory factory = nullptr;
        const char* source = nullptr;  // null: the entry's own name
    };
    std::map<const char*, Entry, NameLess> factories;
};

#endif
