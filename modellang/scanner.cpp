/*
 * Turns bytes into tokens for the parser, one token for each call of lex. The bytes come from a
 * buffer that holds a whole text or reads a file in blocks. lex skips whitespace, comments and
 * line continuations, and picks operators from one to three bytes of lookahead through peek. It
 * keeps the token span in yylloc by starting each lexeme where the last one ended. Names go to
 * identifier, which looks in the keyword table filtered by the scanner's language and then asks
 * the current builder about type names. The scanner keeps its buffer and its inside-a-comment flag
 * between calls.
 */
#include "modellang/scanner.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>

#include "modellang/diagnostics.h"
#include "modellang/grammar.hh"
#include "modellang/parser.h"

namespace KLOB {

namespace {

// A keyword is active when its mask shares a bit with the scanner's language. LangModel is in no
// mask, so it never turns a keyword on.
constexpr int32_t AllLanguages = LangOld | LangNew | LangProperty;
constexpr int32_t ModelSyntaxes = LangOld | LangNew;
// The most characters copied for a name; copyName writes one more byte for the closing NUL.
constexpr size_t NameLimit = 63;

// Each text appears once. const is listed for both model syntaxes, but identifier turns it into
// T_OLDCONST under the old one.
constexpr KeywordEntry keywords[] = {
    {"not", T_KW_NOT, AllLanguages},
    {"or", T_KW_OR, AllLanguages},
    {"and", T_KW_AND, AllLanguages},
    {"imply", T_KW_IMPLY, AllLanguages},
    {"true", T_TRUE, AllLanguages},
    {"false", T_FALSE, AllLanguages},
    {"sync", T_SYNC, ModelSyntaxes},
    {"system", T_SYSTEM, ModelSyntaxes},
    {"state", T_STATE, ModelSyntaxes},
    {"trans", T_TRANS, ModelSyntaxes},
    {"assign", T_ASSIGN, ModelSyntaxes},
    {"process", T_PROCESS, ModelSyntaxes},
    {"init", T_INIT, ModelSyntaxes},
    {"proc_priority", T_PROC_PRIORITY, ModelSyntaxes},
    {"const", T_CONST, ModelSyntaxes},
    {"commit", T_COMMIT, ModelSyntaxes},
    {"broadcast", T_BROADCAST, ModelSyntaxes},
    {"urgent", T_URGENT, ModelSyntaxes},
    {"chan_priority", T_CHAN_PRIORITY, ModelSyntaxes},
    {"guard", T_GUARD, ModelSyntaxes},
    {"while", T_WHILE, LangNew},
    {"for", T_FOR, LangNew},
    {"struct", T_STRUCT, LangNew},
    {"typedef", T_TYPEDEF, LangNew},
    {"progress", T_PROGRESS, LangNew},
    {"return", T_RETURN, LangNew},
    {"if", T_IF, LangNew},
    {"meta", T_META, LangNew},
    {"after_update", T_AFTER, LangNew},
    {"do", T_DO, LangNew},
    {"before_update", T_BEFORE, LangNew},
    {"else", T_ELSE, LangNew},
    {"quit", T_QUIT, LangProperty},
    {"deadlock", T_DEADLOCK, LangProperty},
};

// The lengths of the shortest and the longest keyword: a text outside them
// is no keyword and skips the lookup.  Computed from the table, so that a
// new keyword cannot fall outside the window.
constexpr size_t keywordLength(bool longest)
{
    // Folds min or max over the table, starting from the first entry. With this table the window
    // is 2 ("or", "if", "do") to 13 ("proc_priority", "chan_priority", "before_update").
    size_t found = std::char_traits<char>::length(keywords[0].text);
    for (const KeywordEntry& entry : keywords) {
        const size_t length = std::char_traits<char>::length(entry.text);
        found = longest ? std::max(found, length) : std::min(found, length);
    }
    return found;
}
constexpr size_t shortestKeyword = keywordLength(false);
constexpr size_t longestKeyword = keywordLength(true);
// The longest keyword is 13 characters, so with '_' added a renamed keyword needs 14 and is never
// cut short.
static_assert(longestKeyword + 1 <= NameLimit, "a keyword renamed with a leading '_' keeps all its characters");

bool isLetter(int c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool isDigit(int c)
{
    return c >= '0' && c <= '9';
}
bool isNameChar(int c)
{
    // Digits, '$' and '#' can continue a name but not start it, since lex sends only letters to
    // identifier. peek's -1 at the end of input is no name character, so it ends the name.
    return isLetter(c) || isDigit(c) || c == '$' || c == '#';
}

// Counters saturate instead of overflowing on absurdly long inputs.
int32_t advanced(int32_t counter, size_t by)
{
    // by is capped at INT32_MAX before widening, so the sum fits in 64 bits. For example, a
    // counter at INT32_MAX - 1 advanced by 5 gives INT32_MAX.
    int64_t sum = static_cast<int64_t>(counter) + static_cast<int64_t>(std::min<size_t>(by, INT32_MAX));
    return static_cast<int32_t>(std::min<int64_t>(sum, INT32_MAX));
}

void copyName(char* target, const std::string& text, size_t limit)
{
    // A longer name is cut to limit characters, so with a limit of 63 a 100-character name keeps
    // its first 63. target needs limit + 1 bytes.
    size_t length = std::min(text.size(), limit);
    std::memcpy(target, text.data(), length);
    target[length] = '\0';
}

}  // namespace

const KeywordEntry* lookupKeyword(const char* text, size_t length)
{
    // The length window keeps most names off the hash, and it is checked before the index is first
    // built.
    if (length < shortestKeyword || length > longestKeyword)
        return nullptr;
    // Every identifier of a model is looked up: by hash, the first entry
    // of a text as the table lists them.
    static const std::unordered_map<std::string_view, const KeywordEntry*> index = [] {
        std::unordered_map<std::string_view, const KeywordEntry*> entries;
        for (const KeywordEntry& entry : keywords)
            entries.emplace(entry.text, &entry);
        return entries;
    }();
    auto found = index.find(std::string_view(text, length));
    return found == index.end() ? nullptr : found->second;
}

bool isReservedWord(const char* name, int32_t mask)
{
    // name must end in a NUL. For example, "while" counts as reserved for LangNew but not for
    // LangOld.
    const KeywordEntry* entry = lookupKeyword(name, std::strlen(name));
    return entry != nullptr && (entry->mask & mask) != 0;
}

int scannerLex()
{
    return Scanner::instance().lex();
}

int scannerWrap()
{
    return 1;
}

ScanBuffer::ScanBuffer(std::string_view text)
    : data(reinterpret_cast<const unsigned char*>(text.data()),
           reinterpret_cast<const unsigned char*>(text.data()) + text.size())
{}

ScanBuffer::ScanBuffer(FILE* source) : file(source), ended(source == nullptr)
{
    // A null file starts out ended, so it reads as empty input.
    data.reserve(BlockSize);
}

int ScanBuffer::peek(size_t offset)
{
    // This loops because one fill may add fewer bytes than are needed. fill drops the consumed
    // bytes and sets next to 0, so offset keeps pointing at the same byte. For example, with next
    // at 16000 of 16384 held bytes, peek(500) keeps 384 bytes and reads up to 16384 more.
    while (next + offset >= data.size()) {
        if (!fill())
            return -1;
    }
    return data[next + offset];
}

bool ScanBuffer::fill()
{
    if (ended)
        return false;
    // Keep only what is not consumed yet, so a long input does not pile up.
    data.erase(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(std::min(next, data.size())));
    next = 0;
    size_t held = data.size();
    data.resize(held + BlockSize);
    // Reads into the grown tail, then shrinks the vector to what arrived; after a short read, peek
    // simply asks again.
    size_t got = std::fread(data.data() + held, 1, BlockSize, file);
    data.resize(held + got);
    // Zero bytes and no error means end of file; after that, fill never reads again.
    if (got == 0) {
        if (std::ferror(file))
            throw TypeException("input in flex scanner failed");
        ended = true;
        return false;
    }
    return true;
}

Scanner& Scanner::instance()
{
    static Scanner scanner;
    return scanner;
}

void Scanner::reset()
{
    buffer.reset();
    inComment = false;
}

void Scanner::scanText(std::string_view text)
{
    // Reset first, so a comment left open in an earlier input cannot swallow this one.
    reset();
    buffer = std::make_unique<ScanBuffer>(text);
}

void Scanner::scanFile(FILE* file)
{
    reset();
    buffer = std::make_unique<ScanBuffer>(file);
}

// Every lexeme starts where the previous one ended.
void Scanner::beginLexeme()
{
    // Every skipped byte is consumed, so the previous lexeme's end is where this one starts.
    yylloc.first_line = yylloc.last_line;
    yylloc.first_column = yylloc.last_column;
}

void Scanner::consume(size_t count)
{
    buffer->advance(count);
    // Columns count bytes, so a character of several bytes moves several columns.
    yylloc.last_column = advanced(yylloc.last_column, count);
}

void Scanner::consumeLines(size_t bytes, size_t lines)
{
    buffer->advance(bytes);
    yylloc.last_line = advanced(yylloc.last_line, lines);
    yylloc.last_column = 1;
}

int Scanner::unknownSymbol(size_t length)
{
    // The bytes are consumed before the error is reported, so the error's span covers them.
    consume(length);
    reportSyntaxError("Unknown symbol");
    return T_ERROR;
}

int Scanner::identifier()
{
    std::string text;
    size_t length = 0;
    while (isNameChar(buffer->peek(length))) {
        text.push_back(static_cast<char>(buffer->peek(length)));
        ++length;
    }
    consume(length);

    const KeywordEntry* keyword = lookupKeyword(text.data(), text.size());
    if (keyword != nullptr && (keyword->mask & language) != 0) {
        // Old syntax has its own token for const.
        if (keyword->token == T_CONST && (language & LangOld) != 0)
            return T_OLDCONST;
        return keyword->token;
    }
    ParserBuilder* builder = parserState().builder;
    // Type names are asked after keywords, so an active keyword is never a type name; the check
    // runs only while a builder is current.
    if (builder != nullptr && builder->isTypeName(text.c_str())) {
        copyName(yylval.text, text, NameLimit);
        return T_TYPENAME;
    }
    if (keyword != nullptr) {
        // A keyword of another language stays usable as a name, renamed.
        yylval.text[0] = '_';
        // For example, "while" under old syntax becomes T_ID "_while". The '_' takes one byte, so
        // the name is cut one character earlier.
        copyName(yylval.text + 1, text, NameLimit - 1);
    } else {
        copyName(yylval.text, text, NameLimit);
    }
    return T_ID;
}

int Scanner::number()
{
    int64_t value = 0;
    size_t length = 0;
    for (int c = buffer->peek(0); isDigit(c); c = buffer->peek(++length))
        value = std::min<int64_t>(value * 10 + (c - '0'), INT32_MAX);
    consume(length);
    yylval.number = static_cast<int32_t>(value);
    return T_NAT;
}

int Scanner::lex()
{
    if (!buffer)
        return 0;
    for (;;) {
        int c = buffer->peek(0);
        if (inComment) {
            // End of input inside a block comment gives one error, and the parser then sees the
            // end of input.
            if (c < 0) {
                inComment = false;
                reportSyntaxError("Unclosed comment.");
                scannerWrap();
                return 0;
            }
            beginLexeme();
            if (c == '\n') {
                // Newlines in a comment are counted one at a time, so line numbers stay right
                // after it.
                consumeLines(1, 1);
            } else if (c == '*' && buffer->peek(1) == '/') {
                consume(2);
                inComment = false;
            } else if (c == '/' && buffer->peek(1) == '/') {
                size_t length = 2;
                for (int d = buffer->peek(length); d > 0 && d != '\n'; d = buffer->peek(++length)) {
                }
                consume(length);
            } else if (c == 0) {
                // Not even a comment holds a NUL byte.
                unknownSymbol(1);
            } else {
                consume(1);
            }
            continue;
        }
        if (c < 0) {
            scannerWrap();
            return 0;
        }
        beginLexeme();
        int c1 = buffer->peek(1);
        switch (c) {
        // A backslash, then optional spaces or tabs, then a newline is a line continuation and is
        // skipped as one line. Anything else makes the backslash alone an unknown symbol.
        case '\\': {
            size_t length = 1;
            while (buffer->peek(length) == ' ' || buffer->peek(length) == '\t')
                ++length;
            if (buffer->peek(length) != '\n')
                return unknownSymbol(1);
            consumeLines(length + 1, 1);
            continue;
        }
        case '/':
            if (c1 == '/') {
                size_t length = 2;
                // d > 0 stops at a newline, at the end of input and at a NUL. None of them is
                // consumed here, so the next pass counts the line or reports the NUL.
                for (int d = buffer->peek(length); d > 0 && d != '\n'; d = buffer->peek(++length)) {
                }
                consume(length);
                continue;
            }
            if (c1 == '*') {
                consume(2);
                inComment = true;
                continue;
            }
            if (c1 == '=') {
                consume(2);
                return T_ASSDIV;
            }
            consume(1);
            return T_DIV;
        case ' ':
        case '\t': {
            size_t length = 1;
            while (buffer->peek(length) == ' ' || buffer->peek(length) == '\t')
                ++length;
            consume(length);
            continue;
        }
        case '\n':
        case '\r': {
            size_t length = 0;
            // A run of \n counts one line each. \r must start a \r\n pair, and each pair is one
            // line; a lone \r is unknown. For "\r\n\n", the pair is taken first and the \n on the
            // next pass.
            size_t lines = 0;
            if (c == '\n') {
                while (buffer->peek(length) == '\n')
                    ++length;
                lines = length;
            } else {
                if (c1 != '\n')
                    return unknownSymbol(1);
                while (buffer->peek(length) == '\r' && buffer->peek(length + 1) == '\n')
                    length += 2;
                lines = length / 2;
            }
            consumeLines(length, lines);
            // Only in property mode is a newline a token: one '\n' per run, so three newlines give
            // one token and move three lines.
            if (language == LangProperty)
                return '\n';
            continue;
        }
        case '.':
        case ',':
        case ';':
        case '{':
        case '}':
        case '[':
        case ']':
        case '(':
        case ')':
        case '?':
        case '\'':
            consume(1);
            // A single-character token is its own character code.
            return c;
        case ':':
            if (c1 == '=') {
                consume(2);
                return T_ASSIGNMENT;
            }
            consume(1);
            return ':';
        case '&':
            if (c1 == '&' || c1 == '=') {
                consume(2);
                return c1 == '&' ? T_BOOL_AND : T_ASSAND;
            }
            consume(1);
            return '&';
        case '!':
            if (c1 == '=') {
                consume(2);
                return T_NEQ;
            }
            consume(1);
            return T_EXCLAM;
        case '-':
            // "-->" is tested before "--", so it is never read as a decrement followed by '>'.
            if (c1 == '-' && buffer->peek(2) == '>') {
                consume(3);
                return T_LEADSTO;
            }
            if (c1 == '>' || c1 == '-' || c1 == '=') {
                consume(2);
                return c1 == '>' ? T_ARROW : c1 == '-' ? T_DECREMENT : T_ASSMINUS;
            }
            consume(1);
            return T_MINUS;
        case '=':
            if (c1 == '=') {
                consume(2);
                return T_EQ;
            }
            if (c1 == '<' || c1 == '>') {
                // "=<" and "=>" are comparisons only in old syntax; anywhere else both bytes form
                // one unknown symbol.
                if ((language & LangOld) == 0)
                    return unknownSymbol(2);
                consume(2);
                return c1 == '<' ? T_LEQ : T_GEQ;
            }
            consume(1);
            return T_ASSIGNMENT;
        case '+':
            if (c1 == '+' || c1 == '=') {
                consume(2);
                return c1 == '+' ? T_INCREMENT : T_ASSPLUS;
            }
            consume(1);
            return T_PLUS;
        case '*':
            if (c1 == '=') {
                consume(2);
                return T_ASSMULT;
            }
            consume(1);
            return T_MULT;
        case '%':
            if (c1 == '=') {
                consume(2);
                return T_ASSMOD;
            }
            consume(1);
            return T_MOD;
        case '|':
            if (c1 == '|' || c1 == '=') {
                consume(2);
                return c1 == '|' ? T_BOOL_OR : T_ASSOR;
            }
            consume(1);
            return T_OR;
        case '^':
            if (c1 == '=') {
                consume(2);
                return T_ASSXOR;
            }
            consume(1);
            return T_XOR;
        case '<':
        case '>': {
            bool less = c == '<';
            // The three-byte shift-assign is tried first, then the shift, the comparison, and "<?"
            // and ">?" for min and max.
            if (c1 == c && buffer->peek(2) == '=') {
                consume(3);
                return less ? T_ASSLSHIFT : T_ASSRSHIFT;
            }
            if (c1 == c) {
                consume(2);
                return less ? T_LSHIFT : T_RSHIFT;
            }
            if (c1 == '=') {
                consume(2);
                return less ? T_LEQ : T_GEQ;
            }
            if (c1 == '?') {
                consume(2);
                return less ? T_MIN : T_MAX;
            }
            consume(1);
            return less ? T_LT : T_GT;
        }
        case 'A':
        case 'E': {
            int c2 = buffer->peek(2);
            // "A<>", "A[]", "E<>" and "E[]" are path quantifiers only when all three bytes match.
            // Otherwise A or E starts a name, so "Ab" is one name and "A<x" gives the name A and
            // then '<'.
            bool diamond = c1 == '<' && c2 == '>';
            bool box = c1 == '[' && c2 == ']';
            if (diamond || box) {
                consume(3);
                if (c == 'A')
                    return diamond ? T_AF : T_AG;
                return diamond ? T_EF : T_EG;
            }
            return identifier();
        }
        default:
            if (isLetter(c))
                return identifier();
            if (isDigit(c))
                return number();
            // Any other byte, NUL and bytes of 128 and above among them, is a one-byte unknown
            // symbol.
            return unknownSymbol(1);
        }
    }
}

}  // namespace KLOB
