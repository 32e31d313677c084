/*
 * Collects errors and warnings into two lists. Each entry is stamped with the current position
 * and, when a path provider is set, with the path that provider returns at that moment. Callers
 * set the provider, then the position, then add. Messages are formatted into 256-byte buffers, so
 * longer text is cut to 255 characters. Diagnostics print as message, path and a line and column
 * span.
 */
#include "modellang/diagnostics.h"

#include <cstdarg>
#include <cstdio>

namespace KLOB {
void ErrorCollector::setCurrentPath(XPath* path)
{
    currentPath = path;
    // Switching provider forgets the old position, so a position must be set after the path, not
    // before.
    currentPosition = SourcePosition{};
}

void ErrorCollector::setCurrentPosition(int32_t firstLine, int32_t firstColumn, int32_t lastLine, int32_t lastColumn)
{
    currentPosition = SourcePosition{firstLine, firstColumn, lastLine, lastColumn};
}

void ErrorCollector::setCurrentPosition(const SourcePosition& position)
{
    currentPosition = position;
}

void ErrorCollector::add(std::vector<Diagnostic>& list, const char* text)
{
    list.push_back(Diagnostic{currentPosition, std::string(), text});
    // The path is read when the diagnostic is added, so later pointAt calls on the provider leave
    // stored diagnostics unchanged.
    if (currentPath != nullptr)
        list.back().path = currentPath->getPath();
}

void ErrorCollector::addError(const char* format, ...)
{
    char buffer[256];
    va_list args;
    va_start(args, format);
    // vsnprintf always terminates the buffer, cutting output past 255 characters.
    vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    add(errors, buffer);
}

void ErrorCollector::addWarning(const char* format, ...)
{
    char buffer[256];
    va_list args;
    va_start(args, format);
    vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    add(warnings, buffer);
}

void ErrorCollector::clear()
{
    errors.clear();
    warnings.clear();
}

TypeException::TypeException(const char* format, ...) noexcept
{
    va_list args;
    va_start(args, format);
    // Formats into the fixed member array, so building the exception allocates nothing.
    vsnprintf(message, sizeof message, format, args);
    va_end(args);
}

std::ostream& operator<<(std::ostream& out, const Diagnostic& diagnostic)
{
    const SourcePosition& p = diagnostic.position;
    out << diagnostic.message << " at " << diagnostic.path << " ";
    if (p.lastLine != p.firstLine)
        out << "line " << p.firstLine << " pos " << p.firstColumn << " to line " << p.lastLine << " pos "
            << int64_t(p.lastColumn) - 1;
    else if (int64_t(p.firstColumn) < int64_t(p.lastColumn) - 1)
        out << "line " << p.firstLine << " pos " << p.firstColumn << "-" << int64_t(p.lastColumn) - 1;
    else
        out << "line " << p.firstLine << " pos " << p.firstColumn;
    return out;
}

std::ostream& operator<<(std::ostream& out, const TypeException& exception)
{
    return out << "TypeException: " << exception.what();
}
}
