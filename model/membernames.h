#ifndef MODEL_MEMBERNAMES_H
#define MODEL_MEMBERNAMES_H

#include <string>

// The names the compilers give the elements of an array and the fields of a
// record.  Names are never cut: two long fields must stay two names.
inline std::string elementName(const std::string& name, int index)
{
    return name + "[" + std::to_string(index) + "]";
}

inline std::string fieldName(const std::string& name, const std::string& field)
{
    return name + "." + field;
}

#endif
