#ifndef TESTS_FAMILIES_FDDI_H
#define TESTS_FAMILIES_FDDI_H

#include <stdexcept>
#include <string>

namespace families
{
// Not generated yet.
inline std::string fddiModel(int)
{
    throw std::logic_error("family not generated yet");
}
} // namespace families

#endif
