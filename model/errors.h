// The exception types of the verifier, the engine and the server: the base
// MessageException, seven formatted errors (Bug, ProtocolError, RuntimeError,
// CannotEvaluateExpression, SystemException, InvalidOptionsException,
// BoundOutOfRange), NestingTooDeep and TableLimitExceeded (both
// RuntimeErrors) and InputError, whose text is copied and never read as a
// format.  Each keeps one message of at most 255 characters in a 256-byte
// buffer, and making one throws nothing.
// Text that comes from the model or the client must be passed as the
// argument of "%s".  Only the server's command loop turns them into replies,
// choosing by type which ones the server survives.  runExcusing serves the
// callers that pardon an evaluation error they can tell is not reached.
#ifndef MODEL_ERRORS_H
#define MODEL_ERRORS_H

#include <cstdarg>
#include <exception>

class MessageException : public std::exception
{
public:
    const char* what() const noexcept override { return message; }

protected:
    MessageException() noexcept { message[0] = '\0'; }
    void format(const char* fmt, va_list args) noexcept;
    void copy(const char* text) noexcept;

    char message[256];
};

#define VORLAK_DECLARE_FORMATTED_ERROR(Name)                                                                           \
    class Name : public MessageException                                                                               \
    {                                                                                                                  \
    public:                                                                                                            \
        explicit Name(const char* fmt, ...) noexcept __attribute__((format(printf, 2, 3)));                            \
    }

// An internal state that must not occur.
VORLAK_DECLARE_FORMATTED_ERROR(Bug);
// The client broke the protocol.
VORLAK_DECLARE_FORMATTED_ERROR(ProtocolError);
// A limit or table rule of the compiled model.
VORLAK_DECLARE_FORMATTED_ERROR(RuntimeError);
// A run-time error in the model's code.
VORLAK_DECLARE_FORMATTED_ERROR(CannotEvaluateExpression);
// A property, model and option combination the checker refuses before its
// search changes anything; the server answers it and goes on.
VORLAK_DECLARE_FORMATTED_ERROR(SystemException);
// An option combination that cannot run, refused before a checker is made
// or a search starts; the server answers it and goes on.
VORLAK_DECLARE_FORMATTED_ERROR(InvalidOptionsException);
// A clock bound or clock value computed by the model that the zones cannot
// hold: the command that met it has no answer.
VORLAK_DECLARE_FORMATTED_ERROR(BoundOutOfRange);

#undef VORLAK_DECLARE_FORMATTED_ERROR

// Runs run(): true when it ends, false when it raises an evaluation error
// (CannotEvaluateExpression or BoundOutOfRange) that excused() then
// answers true for.  The others, and an error excused() refuses, pass on.
template <class Run, class Excused>
bool runExcusing(Run run, Excused excused)
{
    try {
        run();
        return true;
    } catch (const CannotEvaluateExpression&) {
        if (!excused())
            throw;
    } catch (const BoundOutOfRange&) {
        if (!excused())
            throw;
    }
    return false;
}

// Model code or a type nested deeper than the compiler follows: a fault of
// the model, which the server answers without ending.
class NestingTooDeep : public RuntimeError
{
public:
    NestingTooDeep(const char* what, int limit) noexcept
        : RuntimeError("%s nested too deeply (more than %d levels)", what, limit)
    {}
};

// A model larger than the compiled tables can hold (more than 65535
// locations or 255 clocks): raised while it is compiled, so nothing of it
// is current yet.
class TableLimitExceeded : public RuntimeError
{
public:
    TableLimitExceeded(const char* what, unsigned limit) noexcept
        : RuntimeError("Cannot handle systems with more than %u %s", limit, what)
    {}
};

// The property text of a request has errors; the message is copied, never
// interpreted as a format.
class InputError : public MessageException
{
public:
    explicit InputError(const char* text) noexcept { copy(text); }
};

#endif
