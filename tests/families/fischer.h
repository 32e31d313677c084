#ifndef TESTS_FAMILIES_FISCHER_H
#define TESTS_FAMILIES_FISCHER_H

#include <stdexcept>
#include <string>

namespace families
{
// Not generated yet.
inline std::string fischerModel(int, bool = false)
{
    throw std::logic_error("family not generated yet");
}
} // namespace families

#endif
