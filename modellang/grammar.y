/* Grammar of the declaration and property language, old and new syntax.
 * The parser builds nothing: its actions call the builder of the running
 * parse (see parser.h) with names, counts and codes. */

%require "3.8"
%locations
%define parse.error custom
%expect 1

%code requires {
#include <cstdint>
}

%union {
    char text[64];
    int32_t number;
}

%code {
#include <algorithm>
#include <cstring>
#include <string>

#include "modellang/expression.h"
#include "modellang/parser.h"

using namespace KLOB;

// Fixed stacks: deep nesting ends in a clear error, never in growth.
#define YYINITDEPTH 200
#define YYMAXDEPTH 200

static int yylex() { return parserLex(); }

// The skeleton calls this only when its 200-entry stacks are full.
static void yyerror(const char*) { reportSyntaxError("parser stack overflow"); }

static YYLTYPE join(const YYLTYPE& from, const YYLTYPE& to)
{
    YYLTYPE span;
    span.first_line = from.first_line;
    span.first_column = from.first_column;
    span.last_line = to.last_line;
    span.last_column = to.last_column;
    return span;
}

static SourcePosition toPosition(const YYLTYPE& span)
{
    SourcePosition position{span.first_line, span.first_column, span.last_line, span.last_column};
    return position;
}

// One builder operation on its own guard: a TypeException becomes an error
// at the rule's span and the action goes on.
#define CALL(span, operation)                                               \
    do {                                                                    \
        try {                                                               \
            prepareBuilderCall(toPosition(span));                           \
            parserState().builder->operation;                               \
        } catch (const TypeException& failure_) {                           \
            reportTypeException(failure_);                                  \
        }                                                                   \
    } while (0)

// requestQuit and addProperty get no position.
#define CALL_UNPLACED(operation)                                            \
    do {                                                                    \
        try {                                                               \
            parserState().builder->operation;                               \
        } catch (const TypeException& failure_) {                           \
            reportTypeException(failure_);                                  \
        }                                                                   \
    } while (0)

#define ERROR_AT_LAST(message) reportBuildError(TypeException("%s", message), parserState().lastErrorPosition)
#define ERROR_AT_TOKEN(message) reportBuildError(TypeException("%s", message), toPosition(yylloc))
#define ERROR_AT(span, message) reportBuildError(TypeException("%s", message), toPosition(span))

static void rememberSource(const char* name)
{
    char* target = parserState().lastSource;
    size_t length = std::min(std::strlen(name), sizeof(parserState().lastSource) - 1);
    std::memcpy(target, name, length);
    target[length] = '\0';
}
}

/* Token numbers follow from this order: T_ASSIGNMENT is 258. */
%token T_ASSIGNMENT T_ASSPLUS T_ASSMINUS T_ASSMULT T_ASSDIV T_ASSMOD T_ASSOR
%token T_ASSAND T_ASSXOR T_ASSLSHIFT T_ASSRSHIFT
%token T_EXCLAM T_INCREMENT T_DECREMENT T_PLUS T_MINUS T_MULT T_DIV T_MIN T_MAX
%token T_MOD T_OR T_XOR T_LSHIFT T_RSHIFT T_BOOL_AND T_BOOL_OR
%token T_KW_AND T_KW_OR T_KW_IMPLY T_KW_NOT
%token T_LT T_LEQ T_EQ T_NEQ T_GEQ T_GT
%token T_FOR T_WHILE T_DO T_BREAK T_CONTINUE T_SWITCH T_IF T_ELSE T_CASE T_DEFAULT
%token T_RETURN T_CHAN_PRIORITY T_PROC_PRIORITY T_TYPEDEF T_STRUCT
%token T_CONST T_OLDCONST T_URGENT T_BROADCAST T_TRUE T_FALSE T_META
%token T_SYSTEM T_PROCESS T_STATE T_COMMIT T_INIT T_TRANS T_ARROW
%token T_GUARD T_SYNC T_ASSIGN T_BEFORE T_AFTER T_PROGRESS T_DEADLOCK
%token T_EF T_EG T_AF T_AG T_LEADSTO T_QUIT T_ERROR
%token <text> T_ID T_TYPENAME
%token <number> T_NAT
%token T_NEW T_NEW_DECLARATION T_NEW_LOCAL_DECL T_NEW_INST T_NEW_SYSTEM
%token T_NEW_PARAMETERS T_NEW_INVARIANT T_NEW_GUARD T_NEW_SYNC T_NEW_ASSIGN
%token T_OLD T_OLD_DECLARATION T_OLD_LOCAL_DECL T_OLD_INST T_OLD_PARAMETERS
%token T_OLD_INVARIANT T_OLD_GUARD T_OLD_ASSIGN T_PROPERTY T_EXPRESSION
%token UOPERATOR
/* Character tokens after the named ones, so that expected-token lists name
 * them last and in this order. */
%token '?' ':' '&' '(' ')' '[' ']' '.' '\'' ';' ',' '{' '}' '\n'

%type <text> Id
%type <number> OptionalParameterList ParameterList OldProcParams OldProcParamList
%type <number> OldProcParam OldProcConstParam ArrayDecl Range TypePrefix VarInit
%type <number> FieldInitList FieldDecl FieldDeclIdList FieldDeclList TypeIdList
%type <number> OldConstDeclIdList ArgList AssignOp UnaryOp Quantifier

%left T_LEADSTO
%left T_KW_IMPLY T_KW_OR
%left T_KW_AND
%right T_KW_NOT
%right T_ASSIGNMENT T_ASSPLUS T_ASSMINUS T_ASSMULT T_ASSDIV T_ASSMOD T_ASSOR T_ASSAND T_ASSXOR T_ASSLSHIFT T_ASSRSHIFT
%right '?' ':'
%left T_BOOL_OR
%left T_BOOL_AND
%left T_OR
%left T_XOR
%left '&'
%left T_EQ T_NEQ
%left T_LT T_LEQ T_GEQ T_GT
%left T_MIN T_MAX
%left T_LSHIFT T_RSHIFT
%left T_PLUS T_MINUS
%left T_MULT T_DIV T_MOD
%right UOPERATOR T_INCREMENT T_DECREMENT
%left '(' ')' '[' ']' '.' '\''

%start Vorlak

%%

Vorlak:
    T_NEW QMF { CALL(@2, modelEnd()); }
  | T_NEW_DECLARATION Declaration
  | T_NEW_LOCAL_DECL ProcLocalDeclList
  | T_NEW_INST Inst
  | T_NEW_SYSTEM System
  | T_NEW_SYSTEM error { ERROR_AT_LAST("'system' expected"); }
  | T_NEW_PARAMETERS ParameterList { parserState().parseResult = $2; }
  | T_NEW_INVARIANT Expression
  | T_NEW_GUARD Expression { CALL(@2, edgeGuard()); }
  | T_NEW_SYNC SyncExpr
  | T_NEW_ASSIGN ExprList { CALL(@2, edgeUpdate()); }
  | T_OLD OldQMF { CALL(@2, modelEnd()); }
  | T_OLD_DECLARATION OldDeclaration
  | T_OLD_LOCAL_DECL OldVarDeclList
  | T_OLD_INST Inst
  | T_OLD_PARAMETERS OldProcParamList { parserState().parseResult = $2; }
  | T_OLD_INVARIANT OldInvariant
  | T_OLD_GUARD OldGuardList { CALL(@2, edgeGuard()); }
  | T_OLD_ASSIGN ExprList { CALL(@2, edgeUpdate()); }
  | T_PROPERTY PropertyList
  | T_EXPRESSION Expression
  ;

QMF:
    Declaration Inst System
  ;

Inst:
    %empty
  | Inst T_ID T_ASSIGNMENT T_ID '(' { CALL(join(@2, @4), instanceBegin($2, $4)); }
    ArgList ')' ';' { CALL(join(@2, @9), instanceEnd($2, $4, $7)); }
  | Inst T_ID T_ASSIGNMENT T_ID '(' error ')' ';' { ERROR_AT_LAST("argument expression list expected"); }
  | Inst T_ID T_ASSIGNMENT T_ID '(' error ';' { ERROR_AT_LAST("')' expected"); }
  | Inst T_ID T_ASSIGNMENT T_ID error ';' { ERROR_AT_LAST("'(' expected"); }
  | Inst T_ID error ';' { ERROR_AT_LAST("'=' expected"); }
  ;

System:
    ChanPriorityDecl ProcPriorityDecl SysDecl Progress
  ;

ChanPriorityDecl:
    %empty
  | T_CHAN_PRIORITY PriorityOrder ';'
  ;

ProcPriorityDecl:
    %empty
  | T_PROC_PRIORITY PriorityOrder ';'
  ;

PriorityOrder:
    T_ID { CALL(@1, priorityFirst($1)); }
  | PriorityOrder T_EQ T_ID { CALL(@3, priorityEqual($3)); }
  | PriorityOrder T_LT T_ID { CALL(@3, priorityHigher($3)); }
  | PriorityOrder T_EQ error
  | PriorityOrder T_LT error
  ;

SysDecl:
    T_SYSTEM ProcessList ';'
  | T_SYSTEM ProcessList error ';' { ERROR_AT_LAST("';' expected"); }
  | T_SYSTEM error ';' { ERROR_AT_LAST("process identifiers expected"); }
  ;

ProcessList:
    T_ID { CALL(@1, addSystemProcess($1)); }
  | ProcessList ',' T_ID { CALL(@3, addSystemProcess($3)); }
  | ProcessList ',' error { ERROR_AT_LAST("one more process identifier expected"); }
  ;

Progress:
    %empty
  | T_PROGRESS '{' ProgressMeasureList '}'
  ;

ProgressMeasureList:
    %empty
  | ProgressMeasureList Expression ':' Expression ';' { CALL(join(@2, @4), addProgressMeasure(true)); }
  | ProgressMeasureList Expression ';' { CALL(@2, addProgressMeasure(false)); }
  ;

Declaration:
    %empty
  | Declaration FunctionDecl
  | Declaration VariableDecl
  | Declaration TypeDecl
  | Declaration ProcDecl
  | Declaration BeforeUpdateDecl
  | Declaration AfterUpdateDecl
  | error ';'
  ;

BeforeUpdateDecl:
    T_BEFORE '{' ExprList '}' { CALL(@3, setBeforeUpdate()); }
  ;

AfterUpdateDecl:
    T_AFTER '{' ExprList '}' { CALL(@3, setAfterUpdate()); }
  ;

FunctionDecl:
    Type Id OptionalParameterList '{' { CALL(join(@2, @3), functionBegin($2, $3)); }
    BlockLocalDeclList StatementList '}' { CALL(join(@1, @8), functionEnd()); }
  ;

OptionalParameterList:
    '(' ')' { $$ = 0; }
  | '(' ParameterList ')' { $$ = $2; }
  | '(' error ')' { $$ = 0; }
  ;

ParameterList:
    Parameter { $$ = 1; }
  | ParameterList ',' Parameter { $$ = $1 + 1; }
  ;

Parameter:
    Type '&' T_ID ArrayDecl
      { CALL(join(@1, @4), declareParameter($3, true, $4)); CALL(join(@1, @4), endParameter()); }
  | Type T_ID ArrayDecl
      { CALL(join(@1, @3), declareParameter($2, false, $3)); CALL(join(@1, @3), endParameter()); }
  | Type error { ERROR_AT_LAST("parameter identifier expected"); }
  ;

VariableDecl:
    Type DeclIdList ';' { CALL(join(@1, @3), endVariableDeclaration()); }
  ;

DeclIdList:
    DeclId
  | DeclIdList ',' DeclId
  ;

DeclId:
    Id ArrayDecl VarInit { CALL(join(@1, @3), declareVariable($1, $2, $3 != 0)); }
  ;

VarInit:
    %empty { $$ = 0; }
  | T_ASSIGNMENT Initializer { $$ = 1; }
  ;

Initializer:
    Expression
  | '{' FieldInitList '}' { CALL(join(@1, @3), buildInitialiserList($2)); }
  ;

FieldInitList:
    FieldInit { $$ = 1; }
  | FieldInitList ',' FieldInit { $$ = $1 + 1; }
  ;

FieldInit:
    Id ':' Initializer { CALL(join(@1, @3), nameInitialiserField($1)); }
  | Initializer { CALL(@1, nameInitialiserField("")); }
  ;

ArrayDecl:
    %empty { $$ = 0; }
  | ArrayDecl '[' Expression ']' { $$ = $1 + 1; }
  | ArrayDecl '[' error ']'
      { CALL(@3, pushInteger(1)); ERROR_AT_LAST("constant expression expected"); $$ = $1 + 1; }
  ;

TypeDecl:
    T_TYPEDEF Type TypeIdList ';' { CALL(join(@1, @4), endTypeDeclaration()); }
  | T_TYPEDEF error ';' { CALL(join(@1, @3), endTypeDeclaration()); }
  ;

TypeIdList:
    TypeId { $$ = 1; }
  | TypeIdList ',' TypeId { $$ = $1 + 1; }
  | TypeIdList ',' error { ERROR_AT_LAST("one more type identifier expected"); $$ = $1 + 1; }
  ;

TypeId:
    Id ArrayDecl { CALL(join(@1, @2), declareTypeName($1, $2)); }
  ;

Type:
    TypePrefix T_TYPENAME Range
      { CALL(join($1 != 0 ? @1 : @2, @3), pushNamedType($1, $2, $3)); }
  | TypePrefix T_STRUCT '{' FieldDeclList '}'
      { CALL(join($1 != 0 ? @1 : @2, @5), pushStructType($1, $4)); }
  | TypePrefix T_STRUCT '{' error '}'
      {
          ERROR_AT_LAST("member declarations expected");
          CALL(join($1 != 0 ? @1 : @2, @5), pushStructType($1, 0));
      }
  ;

Id:
    T_ID
  | T_TYPENAME
  ;

FieldDeclList:
    FieldDecl { $$ = $1; }
  | FieldDeclList FieldDecl { $$ = $2 + $1; }
  | FieldDeclList error { ERROR_AT_LAST("member declarations expected"); $$ = $1; }
  ;

FieldDecl:
    Type FieldDeclIdList ';' { $$ = $2; CALL(join(@1, @3), endFieldDeclaration()); }
  | Type FieldDeclIdList error ';'
      { ERROR_AT_LAST("';' expected"); $$ = $2; CALL(join(@1, @4), endFieldDeclaration()); }
  | Type error ';' { ERROR_AT_LAST("member identifier expected"); $$ = 0; }
  | error ';' { ERROR_AT_LAST("member type identifier expected"); $$ = 0; }
  ;

FieldDeclIdList:
    FieldDeclId { $$ = 1; }
  | FieldDeclIdList ',' FieldDeclId { $$ = $1 + 1; }
  ;

FieldDeclId:
    Id ArrayDecl { CALL(join(@1, @2), addStructField($1, $2)); }
  ;

TypePrefix:
    %empty { $$ = TpNone; }
  | T_URGENT { $$ = TpUrgent; }
  | T_BROADCAST { $$ = TpBroadcast; }
  | T_URGENT T_BROADCAST { $$ = TpUrgentBroadcast; }
  | T_CONST { $$ = TpConst; }
  | T_META { $$ = TpMeta; }
  ;

Range:
    %empty { $$ = 0; }
  | '[' Expression ']' { $$ = 1; }
  | '[' Expression ',' Expression ']' { $$ = 2; }
  | '[' error ']' { $$ = 0; }
  ;

ProcDecl:
    T_PROCESS Id OptionalParameterList '{' { CALL(join(@1, @4), templateBegin($2, $3)); }
    ProcBody '}' { CALL(join(@6, @7), templateEnd()); }
  | T_PROCESS Id '{'
      {
          ERROR_AT(@3, "'(' expected");
          CALL(join(@1, @3), templateBegin($2, 0));
      }
    ProcBody '}' { CALL(join(@4, @5), templateEnd()); }
  ;

ProcBody:
    ProcLocalDeclList States LocFlags Init Transitions
  ;

ProcLocalDeclList:
    %empty
  | ProcLocalDeclList FunctionDecl
  | ProcLocalDeclList VariableDecl
  | ProcLocalDeclList TypeDecl
  ;

States:
    T_STATE StateDeclList ';'
  | T_STATE StateDeclList error ';' { ERROR_AT_LAST("';' expected"); }
  | T_STATE error ';' { ERROR_AT_LAST("state declaration expected"); }
  | error ';'
  ;

StateDeclList:
    StateDecl
  | StateDeclList ',' StateDecl
  | StateDeclList ',' error { ERROR_AT_LAST("one more state declaration expected"); }
  ;

StateDecl:
    T_ID { CALL(@1, addLocation($1, false)); }
  | T_ID '{' Expression '}' { CALL(join(@1, @4), addLocation($1, true)); }
  | T_ID '{' error '}'
      { ERROR_AT_LAST("invariant expression expected"); CALL(join(@1, @4), addLocation($1, false)); }
  ;

Init:
    T_INIT T_ID ';' { CALL(join(@1, @3), setInitialLocation($2)); }
  | error ';'
  ;

Transitions:
    %empty
  | T_TRANS TransitionList ';'
  | T_TRANS error ';' { ERROR_AT_LAST("';' expected"); }
  ;

TransitionList:
    Transition
  | TransitionList ',' TransitionOpt
  | TransitionList ',' error { ERROR_AT_LAST("one more edge declaration expected"); }
  ;

Transition:
    T_ID T_ARROW T_ID '{' Guard Sync Assign '}'
      { rememberSource($1); CALL(join(@1, @8), addEdge($1, $3)); }
  | T_ID T_ARROW T_ID '{' Guard Sync Assign error ';'
      { ERROR_AT_LAST("'}' expected"); rememberSource($1); CALL(join(@1, @9), addEdge($1, $3)); }
  | T_ID T_ARROW T_ID error '}' { ERROR_AT_LAST("'{' expected"); }
  | T_ID T_ARROW error '}' { ERROR_AT_LAST("state identifier expected"); }
  | T_ID error '}' { ERROR_AT_LAST("'->' expected"); }
  ;

TransitionOpt:
    T_ARROW T_ID '{' Guard Sync Assign '}'
      { CALL(join(@1, @7), addEdge(parserState().lastSource, $2)); }
  | T_ARROW T_ID '{' Guard Sync Assign error '}'
      { ERROR_AT_TOKEN("'}' expected"); CALL(join(@1, @8), addEdge(parserState().lastSource, $2)); }
  | T_ARROW T_ID error '}' { ERROR_AT_TOKEN("'{' expected"); }
  | T_ARROW error '}' { ERROR_AT_TOKEN("state identifier expected"); }
  | Transition
  ;

Guard:
    %empty
  | T_GUARD Expression ';' { CALL(@2, edgeGuard()); }
  | T_GUARD Expression error ';' { ERROR_AT_TOKEN("';' expected"); CALL(join(@2, @3), edgeGuard()); }
  | T_GUARD error ';' { ERROR_AT_TOKEN("guard expression expected"); }
  ;

Sync:
    %empty
  | T_SYNC SyncExpr ';'
  | T_SYNC SyncExpr error ';' { ERROR_AT_TOKEN("';' expected"); }
  | T_SYNC SyncExpr error { ERROR_AT_TOKEN("';' expected"); }
  | T_SYNC error ';' { ERROR_AT_TOKEN("synchronization expression expected"); }
  ;

SyncExpr:
    Expression T_EXCLAM { CALL(join(@1, @2), edgeSync(SyncSend)); }
  | Expression error T_EXCLAM { ERROR_AT_LAST("'!' expected"); CALL(join(@1, @2), edgeSync(SyncReceive)); }
  | Expression '?' { CALL(join(@1, @2), edgeSync(SyncReceive)); }
  | Expression error '?' { ERROR_AT_LAST("'?' expected"); CALL(join(@1, @2), edgeSync(SyncReceive)); }
  | Expression error { ERROR_AT_LAST("'!' or '?' expected"); CALL(join(@1, @2), edgeSync(SyncReceive)); }
  ;

Assign:
    %empty
  | T_ASSIGN ExprList ';' { CALL(@2, edgeUpdate()); }
  | T_ASSIGN error ';' { ERROR_AT_LAST("assignment expression expected"); }
  ;

LocFlags:
    %empty
  | Commit
  | Urgent
  | Commit Urgent
  ;

Commit:
    T_COMMIT CStateList ';'
  | T_COMMIT CStateList error ';' { ERROR_AT_LAST("';' expected"); }
  | T_COMMIT CStateList error { ERROR_AT_LAST("';' expected"); }
  | T_COMMIT error ';' { ERROR_AT_LAST("state identifier expected"); }
  | T_COMMIT error { ERROR_AT_LAST("state identifier expected"); }
  ;

Urgent:
    T_URGENT UStateList ';'
  | T_URGENT UStateList error ';' { ERROR_AT_LAST("';' expected"); }
  | T_URGENT UStateList error { ERROR_AT_LAST("';' expected"); }
  | T_URGENT error ';' { ERROR_AT_LAST("state identifier expected"); }
  | T_URGENT error { ERROR_AT_LAST("state identifier expected"); }
  ;

CStateList:
    T_ID { CALL(@1, markCommitted($1)); }
  | CStateList ',' T_ID { CALL(join(@1, @3), markCommitted($3)); }
  | CStateList ',' error { ERROR_AT_LAST("one more state identifier expected"); }
  ;

UStateList:
    T_ID { CALL(@1, markUrgent($1)); }
  | UStateList ',' T_ID { CALL(join(@1, @3), markUrgent($3)); }
  | UStateList ',' error { ERROR_AT_LAST("one more state identifier expected"); }
  ;

Block:
    '{' { CALL(@1, openBlock()); }
    BlockLocalDeclList StatementList '}' { CALL(join(@2, @4), closeBlock()); }
  ;

BlockLocalDeclList:
    %empty
  | BlockLocalDeclList VariableDecl
  | BlockLocalDeclList TypeDecl
  ;

StatementList:
    %empty
  | StatementList Statement
  | StatementList error ';'
  ;

Statement:
    Block
  | ';' { CALL(@1, addEmptyStatement()); }
  | Expression ';' { CALL(join(@1, @2), addExpressionStatement()); }
  | T_FOR '(' ExprList ';' ExprList ';' ExprList ')' { CALL(join(@1, @8), openFor()); }
    Statement { CALL(@9, closeFor()); }
  | T_FOR '(' Id ':' Type ')' { CALL(join(@1, @6), iterationBegin($3)); }
    Statement { CALL(@7, iterationEnd($3)); }
  | T_FOR '(' error ')' Statement
  | T_WHILE '(' { CALL(join(@1, @2), openWhile()); }
    ExprList ')' Statement { CALL(join(@3, @4), closeWhile()); }
  | T_WHILE '(' error ')' Statement
  | T_DO { CALL(@1, openDoWhile()); }
    Statement T_WHILE '(' ExprList ')' ';' { CALL(join(@2, @7), closeDoWhile()); }
  | T_IF '(' { CALL(join(@1, @2), openIf()); }
    ExprList ')' Statement ElsePart
  | T_BREAK ';' { CALL(join(@1, @2), addBreakStatement()); }
  | T_CONTINUE ';' { CALL(join(@1, @2), addContinueStatement()); }
  | T_SWITCH '(' ExprList ')' { CALL(join(@1, @4), openSwitch()); }
    '{' SwitchCaseList '}' { CALL(join(@5, @7), closeSwitch()); }
  | T_RETURN Expression ';' { CALL(join(@1, @3), addReturnStatement(true)); }
  | T_RETURN ';' { CALL(join(@1, @2), addReturnStatement(false)); }
  ;

ElsePart:
    %empty { CALL(@$, closeIf(false)); }
  | ElseBegin Statement { CALL(@1, closeIf(true)); }
  | ElseBegin error { ERROR_AT_LAST("';' expected"); CALL(@1, closeIf(true)); }
  ;

/* One opening for both else alternatives, as for calls. */
ElseBegin:
    T_ELSE { CALL(@1, openElse()); }
  ;

SwitchCaseList:
    SwitchCase
  | SwitchCaseList SwitchCase
  ;

SwitchCase:
    T_CASE Expression ':' { CALL(join(@1, @3), openCase()); }
    StatementList { CALL(@4, closeCase()); }
  | T_CASE error ':' { CALL(join(@1, @3), openCase()); }
    StatementList { ERROR_AT_LAST("expression expected"); CALL(@4, closeCase()); }
  | T_DEFAULT ':' { CALL(join(@1, @2), openDefault()); }
    StatementList { CALL(@3, closeDefault()); }
  | T_DEFAULT error ':' { ERROR_AT_LAST("':' expected"); CALL(join(@1, @3), openDefault()); }
    StatementList { CALL(@4, closeDefault()); }
  ;

ExprList:
    Expression
  | ExprList ',' Expression { CALL(join(@1, @3), makeComma()); }
  ;

Expression:
    T_FALSE { CALL(@1, pushFalse()); }
  | T_TRUE { CALL(@1, pushTrue()); }
  | T_NAT { CALL(@1, pushInteger($1)); }
  | T_ID { CALL(@1, pushIdentifier($1)); }
  | CallBegin ArgList ')' { CALL(join(@1, @3), callEnd($2)); }
  | CallBegin error ')' { ERROR_AT_LAST("argument expression list expected"); CALL(join(@1, @3), callEnd(0)); }
  | Expression '[' Expression ']' { CALL(join(@1, @4), makeIndex()); }
  | Expression '[' error ']' { ERROR_AT_LAST("expression expected"); CALL(join(@1, @4), pushFalse()); }
  | '(' Expression ')'
  | '(' error ')' { ERROR_AT_LAST("expression expected"); CALL(join(@1, @3), pushFalse()); }
  | Expression T_INCREMENT { CALL(join(@1, @2), makePostIncrement()); }
  | T_INCREMENT Expression { CALL(join(@1, @2), makePreIncrement()); }
  | Expression T_DECREMENT { CALL(join(@1, @2), makePostDecrement()); }
  | T_DECREMENT Expression { CALL(join(@1, @2), makePreDecrement()); }
  | UnaryOp Expression %prec UOPERATOR { CALL(join(@1, @2), makeUnary($1)); }
  | Expression T_LT Expression { CALL(join(@1, @3), makeBinary(KindLess)); }
  | Expression T_LEQ Expression { CALL(join(@1, @3), makeBinary(KindLessEqual)); }
  | Expression T_EQ Expression { CALL(join(@1, @3), makeBinary(KindEqual)); }
  | Expression T_NEQ Expression { CALL(join(@1, @3), makeBinary(KindNotEqual)); }
  | Expression T_GT Expression { CALL(join(@1, @3), makeBinary(KindGreater)); }
  | Expression T_GEQ Expression { CALL(join(@1, @3), makeBinary(KindGreaterEqual)); }
  | Expression T_PLUS Expression { CALL(join(@1, @3), makeBinary(KindPlus)); }
  | Expression T_MINUS Expression { CALL(join(@1, @3), makeBinary(KindMinus)); }
  | Expression T_MULT Expression { CALL(join(@1, @3), makeBinary(KindMultiply)); }
  | Expression T_DIV Expression { CALL(join(@1, @3), makeBinary(KindDivide)); }
  | Expression T_MOD Expression { CALL(join(@1, @3), makeBinary(KindModulo)); }
  | Expression '&' Expression { CALL(join(@1, @3), makeBinary(KindBitAnd)); }
  | Expression T_OR Expression { CALL(join(@1, @3), makeBinary(KindBitOr)); }
  | Expression T_XOR Expression { CALL(join(@1, @3), makeBinary(KindBitXor)); }
  | Expression T_LSHIFT Expression { CALL(join(@1, @3), makeBinary(KindShiftLeft)); }
  | Expression T_RSHIFT Expression { CALL(join(@1, @3), makeBinary(KindShiftRight)); }
  | Expression T_BOOL_AND Expression { CALL(join(@1, @3), makeBinary(KindAnd)); }
  | Expression T_BOOL_OR Expression { CALL(join(@1, @3), makeBinary(KindOr)); }
  | Expression '?' Expression ':' Expression { CALL(join(@1, @5), makeInlineIf()); }
  | Expression '.' T_ID { CALL(join(@1, @3), makeMemberAccess($3)); }
  | Expression '\'' { CALL(join(@1, @2), makeUnary(KindRate)); }
  | T_DEADLOCK { CALL(@1, pushDeadlock()); }
  | Expression T_KW_IMPLY { CALL(@1, makeUnary(KindNot)); }
    Expression { CALL(@3, makeBinary(KindOr)); }
  | Expression T_KW_AND Expression { CALL(join(@1, @3), makeBinary(KindAnd)); }
  | Expression T_KW_OR Expression { CALL(join(@1, @3), makeBinary(KindOr)); }
  | T_KW_NOT Expression { CALL(join(@1, @2), makeUnary(KindNot)); }
  | Expression T_MIN Expression { CALL(join(@1, @3), makeBinary(KindMin)); }
  | Expression T_MAX Expression { CALL(join(@1, @3), makeBinary(KindMax)); }
  | Assignment
  ;

/* The call's opening, shared by both alternatives of a call: with an
 * action of its own in each, the parser would have to choose one before it
 * sees whether an argument list or an error follows, and the error
 * alternative could never be taken. */
CallBegin:
    T_ID '(' { CALL(join(@1, @2), callBegin($1)); }
  ;

Assignment:
    Expression AssignOp Expression %prec T_ASSIGNMENT { CALL(join(@1, @3), makeAssignment($2)); }
  ;

AssignOp:
    T_ASSIGNMENT { $$ = KindAssign; }
  | T_ASSPLUS { $$ = KindPlusAssign; }
  | T_ASSMINUS { $$ = KindMinusAssign; }
  | T_ASSDIV { $$ = KindDivideAssign; }
  | T_ASSMOD { $$ = KindModuloAssign; }
  | T_ASSMULT { $$ = KindMultiplyAssign; }
  | T_ASSAND { $$ = KindBitAndAssign; }
  | T_ASSOR { $$ = KindBitOrAssign; }
  | T_ASSXOR { $$ = KindBitXorAssign; }
  | T_ASSLSHIFT { $$ = KindShiftLeftAssign; }
  | T_ASSRSHIFT { $$ = KindShiftRightAssign; }
  ;

UnaryOp:
    T_MINUS { $$ = KindMinus; }
  | T_PLUS { $$ = KindPlus; }
  | T_EXCLAM { $$ = KindNot; }
  ;

ArgList:
    %empty { $$ = 0; }
  | Expression { $$ = 1; CALL(@1, callArgument(0)); }
  | ArgList ',' Expression { $$ = $1 + 1; CALL(@3, callArgument($1)); }
  | ArgList ',' error
      { $$ = $1 + 1; ERROR_AT_LAST("one more argument expression expected"); CALL(@3, callArgument($1)); }
  ;

OldQMF:
    OldDeclaration Inst System
  ;

OldDeclaration:
    %empty
  | OldDeclaration OldVarDecl
  | OldDeclaration OldProcDecl
  ;

OldVarDecl:
    VariableDecl
  | T_OLDCONST { CALL(@1, pushNamedType(TpConst, "int", 0)); }
    OldConstDeclIdList ';' { CALL(join(@1, @3), endVariableDeclaration()); }
  | T_OLDCONST error ';'
  ;

OldConstDeclIdList:
    OldConstDeclId { $$ = 1; }
  | OldConstDeclIdList ',' OldConstDeclId { $$ = $1 + 1; }
  ;

OldConstDeclId:
    T_ID ArrayDecl Initializer { CALL(join(@1, @3), declareVariable($1, $2, true)); }
  ;

OldProcDecl:
    T_PROCESS Id OldProcParams '{' { CALL(join(@1, @4), templateBegin($2, $3)); }
    OldProcBody '}' { CALL(join(@5, @6), templateEnd()); }
  | T_PROCESS Id OldProcParams error '{'
      { ERROR_AT_LAST("'{' expected"); CALL(join(@1, @5), templateBegin($2, $3)); }
    OldProcBody '}' { CALL(join(@6, @7), templateEnd()); }
  | T_PROCESS Id error '{'
      { ERROR_AT_LAST("'(' or '{' expected"); CALL(join(@1, @4), templateBegin($2, 0)); }
    OldProcBody '}' { CALL(join(@5, @6), templateEnd()); }
  | T_PROCESS error '{'
      { ERROR_AT_LAST("process identifiers expected"); CALL(join(@1, @3), templateBegin("_", 0)); }
    OldProcBody '}' { CALL(join(@4, @5), templateEnd()); }
  | T_PROCESS Id '{' { CALL(join(@1, @3), templateBegin($2, 0)); }
    OldProcBody '}' { CALL(join(@4, @5), templateEnd()); }
  ;

OldProcParams:
    '(' ')' { $$ = 0; }
  | '(' OldProcParamList ')' { $$ = $2; }
  | '(' error ')' { ERROR_AT_LAST("parameters expected"); $$ = 0; }
  ;

OldProcParamList:
    OldProcParam { $$ = $1; CALL(@1, endParameter()); }
  | OldProcConstParam { $$ = $1; CALL(@1, endParameter()); }
  | OldProcParamList ';' OldProcParam { $$ = $3 + $1; CALL(join(@1, @3), endParameter()); }
  | OldProcParamList ';' OldProcConstParam { $$ = $3 + $1; CALL(join(@1, @3), endParameter()); }
  | OldProcParamList ';' { ERROR_AT_LAST("one more parameter declaration expected"); $$ = $1; }
  ;

OldProcParam:
    Type T_ID ArrayDecl { CALL(join(@1, @3), declareParameter($2, $3 == 0, $3)); $$ = 1; }
  | OldProcParam ',' T_ID ArrayDecl { CALL(join(@1, @4), declareParameter($3, $4 == 0, $4)); $$ = $1 + 1; }
  ;

OldProcConstParam:
    T_OLDCONST T_ID ArrayDecl
      {
          CALL(@1, pushNamedType(TpConst, "int", 0));
          CALL(join(@2, @3), declareParameter($2, false, $3));
          $$ = 1;
      }
  | OldProcConstParam ',' T_ID ArrayDecl { CALL(join(@1, @4), declareParameter($3, false, $4)); $$ = $1 + 1; }
  ;

OldProcBody:
    OldVarDeclList OldStates LocFlags Init OldTransitions
  ;

OldVarDeclList:
    %empty
  | OldVarDeclList OldVarDecl
  ;

OldStates:
    T_STATE OldStateDeclList ';'
  | error ';'
  ;

OldStateDeclList:
    OldStateDecl
  | OldStateDeclList ',' OldStateDecl
  | OldStateDeclList ',' error { ERROR_AT_LAST("location declaration expected"); }
  ;

OldStateDecl:
    T_ID { CALL(@1, addLocation($1, false)); }
  | T_ID '{' OldInvariant '}' { CALL(join(@1, @4), addLocation($1, true)); }
  ;

OldInvariant:
    Expression
  | Expression error ',' { ERROR_AT_LAST("invariant expression expected"); }
  | error { ERROR_AT_LAST("invariant expression expected"); CALL(@1, pushTrue()); }
  | OldInvariant ',' Expression { CALL(join(@1, @3), makeBinary(KindAnd)); }
  ;

OldTransitions:
    %empty
  | T_TRANS OldTransitionList ';'
  | T_TRANS OldTransitionList error ';' { ERROR_AT_LAST("';' expected"); }
  | T_TRANS OldTransitionList error { ERROR_AT_LAST("';' expected"); }
  | T_TRANS error ';' { ERROR_AT_LAST("edge declaration expected"); }
  | T_TRANS error { ERROR_AT_LAST("edge declaration expected"); }
  | error { ERROR_AT_LAST("'trans' expected"); }
  ;

OldTransitionList:
    OldTransition
  | OldTransitionList ',' OldTransitionOpt
  | OldTransitionList ',' error { ERROR_AT_LAST("alternative edge expected"); }
  ;

OldTransition:
    T_ID T_ARROW T_ID '{' OldGuard Sync Assign '}'
      { rememberSource($1); CALL(join(@1, @8), addEdge($1, $3)); }
  | T_ID T_ARROW T_ID '{' OldGuard Sync Assign error '}'
      { ERROR_AT_LAST("'}' expected"); rememberSource($1); CALL(join(@1, @9), addEdge($1, $3)); }
  | T_ID T_ARROW T_ID '{' OldGuard Sync Assign error
      { ERROR_AT_LAST("'}' expected"); rememberSource($1); CALL(join(@1, @8), addEdge($1, $3)); }
  | T_ID T_ARROW T_ID error '{' OldGuard Sync Assign '}'
      { ERROR_AT_LAST("'{' expected"); rememberSource($1); CALL(join(@1, @9), addEdge($1, $3)); }
  | T_ID error T_ARROW T_ID '{' OldGuard Sync Assign '}'
      { ERROR_AT_LAST("'->' expected"); rememberSource($1); CALL(join(@1, @9), addEdge($1, $4)); }
  ;

OldTransitionOpt:
    T_ARROW T_ID '{' OldGuard Sync Assign '}'
      { CALL(join(@1, @7), addEdge(parserState().lastSource, $2)); }
  | T_ARROW T_ID '{' OldGuard Sync Assign error
      { ERROR_AT_LAST("'}' expected"); CALL(join(@1, @7), addEdge(parserState().lastSource, $2)); }
  | T_ARROW T_ID '{' OldGuard Sync Assign error '}'
      { ERROR_AT_LAST("'}' expected"); CALL(join(@1, @8), addEdge(parserState().lastSource, $2)); }
  | T_ARROW T_ID error '{' OldGuard Sync Assign '}'
      { ERROR_AT_LAST("'{' expected"); CALL(join(@1, @8), addEdge(parserState().lastSource, $2)); }
  | T_ARROW error T_ID '{' OldGuard Sync Assign '}'
      { ERROR_AT_LAST("state identifier expected"); CALL(join(@1, @8), addEdge(parserState().lastSource, $3)); }
  | T_ARROW error '{' OldGuard Sync Assign '}'
      { ERROR_AT_LAST("state identifier expected"); CALL(join(@1, @7), addEdge(parserState().lastSource, "_")); }
  | OldTransition
  ;

OldGuard:
    %empty
  | T_GUARD OldGuardList ';' { CALL(@2, edgeGuard()); }
  | T_GUARD OldGuardList error ';' { ERROR_AT_LAST("';' expected"); CALL(join(@2, @3), edgeGuard()); }
  | T_GUARD OldGuardList error { ERROR_AT_LAST("';' expected"); CALL(join(@2, @3), edgeGuard()); }
  | T_GUARD error { ERROR_AT_LAST("guard expression expected"); }
  ;

OldGuardList:
    Expression
  | OldGuardList ',' Expression { CALL(join(@1, @3), makeBinary(KindAnd)); }
  | OldGuardList ',' error
      { ERROR_AT_LAST("one more guard expression expected"); CALL(join(@1, @3), makeBinary(KindAnd)); }
  ;

PropertyList:
    PropertyList2 Property
  ;

PropertyList2:
    %empty
  | PropertyList2 Property '\n'
  ;

Property:
    %empty
  | T_QUIT { CALL_UNPLACED(requestQuit()); }
  | Quantifier Expression { CALL_UNPLACED(addProperty($1, @1.first_line)); }
  | Expression T_LEADSTO Expression { CALL_UNPLACED(addProperty(KindLeadsTo, @1.first_line)); }
  ;

Quantifier:
    T_EF { $$ = KindEF; }
  | T_EG { $$ = KindEG; }
  | T_AF { $$ = KindAF; }
  | T_AG { $$ = KindAG; }
  ;

%%

// The end of input is named as the parser has always named it, and the
// apostrophe as it is written, not in Bison's escaped form.
static const char* symbolName(yysymbol_kind_t symbol)
{
    if (symbol == YYSYMBOL_YYEOF)
        return "$end";
    if (symbol == YYTRANSLATE('\''))
        return "'''";
    return yysymbol_name(symbol);
}

namespace KLOB {

int runParser()
{
    return yyparse();
}

const char* tokenName(int token)
{
    if (token <= 0)
        return symbolName(YYSYMBOL_YYEOF);
    return symbolName(YYTRANSLATE(token));
}

}  // namespace KLOB

static int yyreport_syntax_error(const yypcontext_t* context)
{
    auto name = symbolName;
    enum { MostExpected = 4 };
    yysymbol_kind_t expected[MostExpected];
    int count = yypcontext_expected_tokens(context, expected, MostExpected);
    yysymbol_kind_t token = yypcontext_token(context);
    if (token == YYSYMBOL_YYEMPTY) {
        // No token was read: nothing to name.
        reportSyntaxError("syntax error");
        return 0;
    }
    std::string message = "syntax error, unexpected ";
    message += name(token);
    for (int i = 0; i < count; ++i) {
        message += i == 0 ? ", expecting " : " or ";
        message += name(expected[i]);
    }
    reportSyntaxError(message.c_str());
    return 0;
}
