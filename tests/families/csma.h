#ifndef TESTS_FAMILIES_CSMA_H
#define TESTS_FAMILIES_CSMA_H

#include <stdexcept>
#include <string>

namespace families
{
// Not generated yet.
inline std::string csmaModel(int)
{
    throw std::logic_error("family not generated yet");
}
} // namespace families

#endif
