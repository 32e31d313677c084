/*
 * Fills the fixed message buffer of MessageException and defines the variadic constructors of the
 * seven formatted errors, each formatting its arguments through format without throwing.
 */
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "model/errors.h"

void MessageException::format(const char* fmt, va_list args) noexcept
{
    // vsnprintf cuts at the buffer and always terminates.
    std::vsnprintf(message, sizeof message, fmt, args);
}

void MessageException::copy(const char* text) noexcept
{
    // strncpy leaves the buffer unterminated when text has 255 or more characters, so the last
    // byte is set: a 300-character text keeps its first 255.
    std::strncpy(message, text, sizeof message - 1);
    message[sizeof message - 1] = '\0';
}

// Expands to one constructor per name; va_start and va_end must bracket the call, since format
// only reads the list it is given.
#define VORLAK_DEFINE_FORMATTED_ERROR(Name)                                                                            \
    Name::Name(const char* fmt, ...) noexcept                                                                          \
    {                                                                                                                  \
        va_list args;                                                                                                  \
        va_start(args, fmt);                                                                                           \
        format(fmt, args);                                                                                             \
        va_end(args);                                                                                                  \
    }

VORLAK_DEFINE_FORMATTED_ERROR(Bug)
VORLAK_DEFINE_FORMATTED_ERROR(ProtocolError)
VORLAK_DEFINE_FORMATTED_ERROR(RuntimeError)
VORLAK_DEFINE_FORMATTED_ERROR(CannotEvaluateExpression)
VORLAK_DEFINE_FORMATTED_ERROR(SystemException)
VORLAK_DEFINE_FORMATTED_ERROR(InvalidOptionsException)
VORLAK_DEFINE_FORMATTED_ERROR(BoundOutOfRange)
