// Where errors and warnings of the model language go: SourcePosition,
// Diagnostic, the XPath path provider, ErrorCollector and TypeException,
// whose messages are formatted into 256 bytes.
#ifndef MODELLANG_DIAGNOSTICS_H
#define MODELLANG_DIAGNOSTICS_H

#include <cstdint>
#include <exception>
#include <ostream>
#include <string>
#include <vector>

namespace KLOB {
// A span of model text.  Lines and columns count from 1; lastColumn is
// one past the last character.  All four -1 mean "no position".
struct SourcePosition
{
    int32_t firstLine = -1;
    int32_t firstColumn = -1;
    int32_t lastLine = -1;
    int32_t lastColumn = -1;
};

// One error or warning: where it is and what it says.
struct Diagnostic
{
    SourcePosition position;
    std::string path;
    std::string message;
};

// Supplies the location path of the model element being read or checked.
class XPath
{
public:
    virtual ~XPath() = default;
    virtual std::string getPath() const = 0;
};

// Gathers the errors and warnings of one reading or checking task.  The
// path provider is not owned and must outlive every later add.
class ErrorCollector
{
public:
    ErrorCollector() = default;

    void setCurrentPath(XPath* path);
    XPath* getCurrentPath() const { return currentPath; }
    void setCurrentPosition(int32_t firstLine, int32_t firstColumn, int32_t lastLine, int32_t lastColumn);
    void setCurrentPosition(const SourcePosition& position);
    const SourcePosition& getCurrentPosition() const { return currentPosition; }

    // Model text must go in as an argument of "%s", never as the format.
    void addError(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void addWarning(const char* format, ...) __attribute__((format(printf, 2, 3)));

    const std::vector<Diagnostic>& getErrors() const { return errors; }
    const std::vector<Diagnostic>& getWarnings() const { return warnings; }
    bool hasErrors() const { return !errors.empty(); }
    bool hasWarnings() const { return !warnings.empty(); }
    void clear();

private:
    void add(std::vector<Diagnostic>& list, const char* text);

    std::vector<Diagnostic> errors;
    std::vector<Diagnostic> warnings;
    XPath* currentPath = nullptr;
    SourcePosition currentPosition;
};

// A semantic error found by a builder operation or the loaded model.
class TypeException : public std::exception
{
public:
    explicit TypeException(const char* format, ...) noexcept __attribute__((format(printf, 2, 3)));
    const char* what() const noexcept override { return message; }

private:
    char message[256];
};

std::ostream& operator<<(std::ostream& out, const Diagnostic& diagnostic);
std::ostream& operator<<(std::ostream& out, const TypeException& exception);
}

#endif
