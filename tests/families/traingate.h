#ifndef TESTS_FAMILIES_TRAINGATE_H
#define TESTS_FAMILIES_TRAINGATE_H

#include <stdexcept>
#include <string>

namespace families
{
// Not generated yet.
inline std::string trainGateModel(int)
{
    throw std::logic_error("family not generated yet");
}
} // namespace families

#endif
