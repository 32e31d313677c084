// Running the grammar over one text: parse modes, start tokens, the
// process-wide parser state, error reporting and the entry points.
#pragma once

#include <string_view>
#include <cstdint>
#include <cstdio>

#include "modellang/builder.h"
#include "modellang/diagnostics.h"

namespace KLOB {

enum ParseMode : int32_t {
    ParseModel = 0,
    ParseDeclarations = 1,
    ParseLocalDeclarations = 2,
    ParseInstantiation = 3,
    ParseSystem = 4,
    ParseParameters = 5,
    ParseInvariant = 6,
    ParseGuard = 7,
    ParseSync = 8,
    ParseUpdate = 9,
    ParseExpression = 10,
    ParseProperties = 11,
};

// Each returns -1 when the parser could not resume after a syntax error or
// its stacks overflowed, else 0 (the parameter count in mode 5).  Whether the
// text had errors is read from the collector.
int readModelText(const char* text, ParserBuilder* builder, ErrorCollector* errors, bool newSyntax, int32_t mode);
int readModelFile(FILE* file, ParserBuilder* builder, ErrorCollector* errors, bool newSyntax);
// The whole text is read: a NUL byte in it is an unknown symbol.
int readPropertyText(std::string_view text, ParserBuilder* builder, ErrorCollector* errors);
int readPropertyFile(FILE* file, ParserBuilder* builder, ErrorCollector* errors);

// One parse runs at a time; this is everything it shares with the scanner
// and the grammar's actions besides the current token itself.
struct ParserState
{
    int pendingStart = 0;
    ParserBuilder* builder = nullptr;
    ErrorCollector* collector = nullptr;
    SourcePosition lastErrorPosition{1, 1, 1, 1};
    int32_t parseResult = 0;
    // Source of the last complete edge, for continuation edges; it is kept
    // from one parse to the next.
    char lastSource[64] = "";

    void reset();
};

ParserState& parserState();

int runModelParse(ParserBuilder* builder, ErrorCollector* errors, bool newSyntax, int32_t mode);
int runPropertyParse(ParserBuilder* builder, ErrorCollector* errors);
void selectStartToken(int32_t mode, bool newSyntax);

// The parser's token source: the pending start token once, then the scanner.
int parserLex();

// 0 accepted, 1 no way to resume after a syntax error, 2 stack overflow.
int runParser();

// A token's name as syntax-error messages print it.
const char* tokenName(int token);

// An error at the current token, which becomes the last error position.
void reportSyntaxError(const char* message);
// An error at the given span; the current token becomes the last error position.
void reportBuildError(const TypeException& failure, const SourcePosition& position);

// Used around every builder operation of the grammar's actions.
void prepareBuilderCall(const SourcePosition& span);
void reportTypeException(const TypeException& failure);

}  // namespace KLOB
