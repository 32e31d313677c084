/*
 * Runs the grammar once over a text or a file and holds the state that run shares with the scanner
 * and the grammar's actions. A read entry point first points the scanner at its input through
 * ScannerInput. runModelParse or runPropertyParse then sets the scanner's language, queues the
 * start token that picks the part of the grammar to run, and makes the builder and collector
 * current through CurrentParse. Only then does runParser pull tokens through parserLex. Both
 * guards undo their work in their destructors, so a throwing action or scanner leaves no buffer or
 * current builder behind.
 */
#include "modellang/parser.h"

#include "modellang/grammar.hh"
#include "modellang/scanner.h"

namespace KLOB {

namespace {

// First and last line and column all 1: where a parse starts, and the last error position before
// any error is reported.
const SourcePosition StartPosition{1, 1, 1, 1};

SourcePosition currentTokenPosition()
{
    // Copies the current token's span from yylloc, field for field.
    return SourcePosition{yylloc.first_line, yylloc.first_column, yylloc.last_line, yylloc.last_column};
}

// The scanner's input for one parse.  The scanner is reset first, so that a
// parse left by an exception cannot leak its buffer or comment state into
// this one, and the buffer goes when the parse ends, however it ends.
class ScannerInput
{
public:
    explicit ScannerInput(std::string_view text) { Scanner::instance().scanText(text); }
    explicit ScannerInput(FILE* file) { Scanner::instance().scanFile(file); }
    ~ScannerInput() { Scanner::instance().reset(); }
    ScannerInput(const ScannerInput&) = delete;
    ScannerInput& operator=(const ScannerInput&) = delete;
};

// Makes a builder and a collector current for one parse and clears them
// afterwards, also when an exception leaves the parse.
class CurrentParse
{
public:
    CurrentParse(ParserBuilder* builder, ErrorCollector* errors)
    {
        ParserState& state = parserState();
        state.builder = builder;
        if (builder != nullptr)
            builder->attachErrorHandler(errors);
        state.collector = errors;
        // The scanner starts each lexeme where the previous one ended, so without this the new
        // parse would count on from the last one's position.
        yylloc.first_line = yylloc.last_line = 1;
        yylloc.first_column = yylloc.last_column = 1;
        state.lastErrorPosition = StartPosition;
    }
    // Only builder and collector are cleared here. ScannerInput is made before this guard in every
    // read entry point and so outlives it; it releases the buffer after this.
    ~CurrentParse()
    {
        parserState().builder = nullptr;
        parserState().collector = nullptr;
    }
    CurrentParse(const CurrentParse&) = delete;
    CurrentParse& operator=(const CurrentParse&) = delete;
};

}  // namespace

// Puts every field and the token span back to their start values. Unlike the start of a parse,
// this also empties lastSource.
void ParserState::reset()
{
    pendingStart = 0;
    builder = nullptr;
    collector = nullptr;
    lastErrorPosition = StartPosition;
    parseResult = 0;
    lastSource[0] = '\0';
    yylloc.first_line = yylloc.last_line = 1;
    yylloc.first_column = yylloc.last_column = 1;
}

ParserState& parserState()
{
    // One state for the whole process, made on first use.
    static ParserState state;
    return state;
}

void selectStartToken(int32_t mode, bool newSyntax)
{
    // Both tables are indexed by ParseMode. For example, mode 7 gives T_NEW_GUARD with newSyntax
    // and T_OLD_GUARD without it; modes 4, 8, 10 and 11 give the same token in both syntaxes.
    static const int newTokens[] = {T_NEW,        T_NEW_DECLARATION, T_NEW_LOCAL_DECL, T_NEW_INST,
                                    T_NEW_SYSTEM, T_NEW_PARAMETERS,  T_NEW_INVARIANT,  T_NEW_GUARD,
                                    T_NEW_SYNC,   T_NEW_ASSIGN,      T_EXPRESSION,     T_PROPERTY};
    static const int oldTokens[] = {T_OLD,        T_OLD_DECLARATION, T_OLD_LOCAL_DECL, T_OLD_INST,
                                    T_NEW_SYSTEM, T_OLD_PARAMETERS,  T_OLD_INVARIANT,  T_OLD_GUARD,
                                    T_NEW_SYNC,   T_OLD_ASSIGN,      T_EXPRESSION,     T_PROPERTY};
    // A mode outside 0 to 11 queues nothing.
    if (mode < 0 || mode > ParseProperties)
        return;
    parserState().pendingStart = newSyntax ? newTokens[mode] : oldTokens[mode];
}

int parserLex()
{
    ParserState& state = parserState();
    // The start token is handed out once and cleared, so the next call reaches the scanner.
    if (state.pendingStart != 0) {
        int token = state.pendingStart;
        state.pendingStart = 0;
        return token;
    }
    return scannerLex();
}

int runModelParse(ParserBuilder* builder, ErrorCollector* errors, bool newSyntax, int32_t mode)
{
    ParserState& state = parserState();
    // With LangModel set, the language never equals LangProperty, so newlines stay whitespace in a
    // model.
    Scanner::instance().language = (newSyntax ? LangNew : LangOld) | LangModel;
    // Cleared first, so a mode out of range starts straight on the scanner's tokens and not on a
    // start token left by an earlier parse.
    state.pendingStart = 0;
    selectStartToken(mode, newSyntax);
    CurrentParse parse(builder, errors);
    // The grammar's actions may set parseResult; its value is returned only when runParser
    // accepted.
    state.parseResult = 0;
    if (runParser() != 0)
        return -1;
    return state.parseResult;
}

int runPropertyParse(ParserBuilder* builder, ErrorCollector* errors)
{
    // Without LangModel, lex returns newlines as tokens, and only keywords whose mask holds
    // LangProperty are active.
    Scanner::instance().language = LangProperty;
    parserState().pendingStart = T_PROPERTY;
    CurrentParse parse(builder, errors);
    // A parse that recovered from syntax errors still returns 0; the collector tells whether there
    // were any.
    return runParser() != 0 ? -1 : 0;
}

int readModelText(const char* text, ParserBuilder* builder, ErrorCollector* errors, bool newSyntax, int32_t mode)
{
    // The input is set before the parse and released when this function returns or throws.
    ScannerInput input(text);
    return runModelParse(builder, errors, newSyntax, mode);
}

int readModelFile(FILE* file, ParserBuilder* builder, ErrorCollector* errors, bool newSyntax)
{
    ScannerInput input(file);
    return runModelParse(builder, errors, newSyntax, ParseModel);
}

int readPropertyText(std::string_view text, ParserBuilder* builder, ErrorCollector* errors)
{
    ScannerInput input(text);
    return runPropertyParse(builder, errors);
}

int readPropertyFile(FILE* file, ParserBuilder* builder, ErrorCollector* errors)
{
    ScannerInput input(file);
    return runPropertyParse(builder, errors);
}

void reportSyntaxError(const char* message)
{
    ParserState& state = parserState();
    SourcePosition token = currentTokenPosition();
    // With no collector the message is dropped, yet the last error position still moves.
    if (state.collector != nullptr) {
        state.collector->setCurrentPosition(token);
        state.collector->addError("%s", message);
    }
    state.lastErrorPosition = token;
}

void reportBuildError(const TypeException& failure, const SourcePosition& position)
{
    ParserState& state = parserState();
    if (state.collector != nullptr) {
        state.collector->setCurrentPosition(position);
        state.collector->addError("%s", failure.what());
    }
    // The message goes at the given span, while the last error position follows the token the
    // parser has reached.
    state.lastErrorPosition = currentTokenPosition();
}

void prepareBuilderCall(const SourcePosition& span)
{
    ParserState& state = parserState();
    if (state.collector != nullptr)
        state.collector->setCurrentPosition(span);
    // A builder must be current; it gets the span whether or not a collector is set.
    state.builder->setSourcePosition(span);
}

void reportTypeException(const TypeException& failure)
{
    ErrorCollector* collector = parserState().collector;
    // The collector's position is not changed here, so the error lands at whatever span it last
    // received.
    if (collector != nullptr)
        collector->addError("%s", failure.what());
}

}  // namespace KLOB
