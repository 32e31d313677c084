// The hand-written scanner of the declaration and property language.  It is
// one process-wide object: the parse entry points point it at a text or a
// file and set the language; the parser pulls one token at a time.  The
// token's value and span are left in the parser's current token.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string_view>
#include <vector>

namespace KLOB {

enum LanguageFlags : int32_t {
    LangOld = 1,
    LangNew = 2,
    LangProperty = 4,
    LangModel = 8,
};

struct KeywordEntry
{
    const char* text;
    int token;
    int32_t mask;  // LanguageFlags in which the text is a keyword
};

// The keyword of exactly this text, or null.
const KeywordEntry* lookupKeyword(const char* text, size_t length);

// True when the name is a keyword in one of the languages of the mask.
bool isReservedWord(const char* name, int32_t mask);

// The next token code, 0 at the end of the input.
int scannerLex();

// Called at the end of the input: the input is always finished.
int scannerWrap();

// Where the scanner reads from.  A file is read in blocks as the scanner
// reaches the end of what it holds; a lexeme longer than that grows it.
class ScanBuffer
{
public:
    // The whole text, NUL bytes included.
    explicit ScanBuffer(std::string_view text);
    explicit ScanBuffer(FILE* file);

    // The byte `offset` places ahead, or -1 past the end of the input.
    int peek(size_t offset);
    void advance(size_t count) { next += count; }

private:
    bool fill();

    static constexpr size_t BlockSize = 16384;
    std::vector<unsigned char> data;
    size_t next = 0;
    FILE* file = nullptr;
    bool ended = true;
};

class Scanner
{
public:
    static Scanner& instance();

    // Drops the buffer and returns to the normal start condition.
    void reset();
    void scanText(std::string_view text);
    void scanFile(FILE* file);
    void deleteBuffer() { buffer.reset(); }

    int lex();

    int32_t language = LangNew | LangModel;

private:
    void beginLexeme();
    void consume(size_t count);
    void consumeLines(size_t bytes, size_t lines);
    int unknownSymbol(size_t length);
    int identifier();
    int number();

    std::unique_ptr<ScanBuffer> buffer;
    bool inComment = false;
};

}  // namespace KLOB
