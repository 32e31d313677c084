// The names the compilers give the elements of an array ("a[2]") and the
// fields of a record ("r.f"), in one place so that the model compiler and
// the compiler of local variables agree.  Names are never cut: two long
// fields must stay two names.  Header only.
#ifndef MODEL_MEMBERNAMES_H
#define MODEL_MEMBERNAMES_H

#include <string>

inline std::string elementName(const std::string& name, int index)
{
    return name + "[" + std::to_string(index) + "]";
}

inline std::string fieldName(const std::string& name, const std::string& field)
{
    return name + "." + field;
}

#endif
