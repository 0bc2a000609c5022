/*
 * Turns effect source text into definitions stored in a Module. The scanner calls back into
 * BkslParser for each token; the parser attaches a source range and value, records the token as
 * the current one and pushes it into the generated engine, whose grammar actions call back to
 * create nodes and add definitions. Init has to create the engine before the member Parse runs,
 * and Shutdown frees it. Errors from the scanner, the grammar and the duplicate checks meet in one
 * counter, which decides the result, and their lines can be mapped back to the files the text was
 * assembled from.
 */
#include "effects/language/BkslParser.h"

#include "effects/language/BkslGrammar.h"
#include "effects/language/BkslScanner.h"
#include "effects/language/String.h"
#include "effects/language/TokenCode.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// The generated engine (BkslGrammar.c, compiled as C++).
void* BkslEngineAlloc(void* (*mallocProc)(size_t));
// The parser travels with each token so that grammar actions can reach it; the engine itself is an
// opaque pointer.
void BkslEngine(void* engine, int code, Token token, Corvane::Effects::BkslParser* parser);
void BkslEngineFree(void* engine, void (*freeProc)(void*));

namespace Corvane::Effects {

namespace {

// The scanner's codes go to the engine as plain ints, so the two numberings must agree.
// CHECK_TOKEN(LBRACKET, kToken_LeftBracket) becomes a compile-time test of BKSL_TOKEN_LBRACKET
// against kToken_LeftBracket, and a mismatch stops the build with "terminal LBRACKET".
#define CHECK_TOKEN(terminal, code) static_assert(BKSL_TOKEN_##terminal == (code), "terminal " #terminal)
CHECK_TOKEN(LBRACKET, kToken_LeftBracket);
CHECK_TOKEN(RBRACKET, kToken_RightBracket);
CHECK_TOKEN(LBRACE, kToken_LeftBrace);
CHECK_TOKEN(RBRACE, kToken_RightBrace);
CHECK_TOKEN(INTERFACE, kToken_Interface);
CHECK_TOKEN(IDENTIFIER, kToken_Identifier);
CHECK_TOKEN(CLASS, kToken_Class);
CHECK_TOKEN(COLON, kToken_Colon);
CHECK_TOKEN(SEMICOLON, kToken_Semicolon);
CHECK_TOKEN(COORD, kToken_Coord);
CHECK_TOKEN(NORMAL, kToken_Normal);
CHECK_TOKEN(TANGENT, kToken_Tangent);
CHECK_TOKEN(OUTPUT, kToken_Output);
CHECK_TOKEN(OUT, kToken_Out);
CHECK_TOKEN(FLOAT, kToken_Float);
CHECK_TOKEN(VEC2, kToken_Vec2);
CHECK_TOKEN(VEC3, kToken_Vec3);
CHECK_TOKEN(VEC4, kToken_Vec4);
CHECK_TOKEN(INTCONSTANT, kToken_IntConstant);
CHECK_TOKEN(STATIC, kToken_Static);
CHECK_TOKEN(CONST, kToken_Const);
CHECK_TOKEN(EQUAL, kToken_Equal);
CHECK_TOKEN(DASH, kToken_Dash);
CHECK_TOKEN(FLOATCONSTANT, kToken_FloatConstant);
CHECK_TOKEN(BOOLCONSTANT, kToken_BoolConstant);
CHECK_TOKEN(RPAREN, kToken_RightParen);
CHECK_TOKEN(COMMA, kToken_Comma);
CHECK_TOKEN(LPAREN, kToken_LeftParen);
CHECK_TOKEN(BOOL, kToken_Bool);
CHECK_TOKEN(INT, kToken_Int);
CHECK_TOKEN(IVEC2, kToken_IVec2);
CHECK_TOKEN(IVEC3, kToken_IVec3);
CHECK_TOKEN(IVEC4, kToken_IVec4);
CHECK_TOKEN(MAT2, kToken_Mat2);
CHECK_TOKEN(MAT3, kToken_Mat3);
CHECK_TOKEN(MAT4, kToken_Mat4);
CHECK_TOKEN(INPUT, kToken_Input);
CHECK_TOKEN(VOID, kToken_Void);
CHECK_TOKEN(IN, kToken_In);
CHECK_TOKEN(INOUT, kToken_InOut);
CHECK_TOKEN(IF, kToken_If);
CHECK_TOKEN(WHILE, kToken_While);
CHECK_TOKEN(DO, kToken_Do);
CHECK_TOKEN(FOR, kToken_For);
CHECK_TOKEN(CONTINUE, kToken_Continue);
CHECK_TOKEN(BREAK, kToken_Break);
CHECK_TOKEN(RETURN, kToken_Return);
CHECK_TOKEN(ELSE, kToken_Else);
CHECK_TOKEN(DOT, kToken_Dot);
CHECK_TOKEN(INC_OP, kToken_Increment);
CHECK_TOKEN(DEC_OP, kToken_Decrement);
CHECK_TOKEN(BVEC2, kToken_BVec2);
CHECK_TOKEN(BVEC3, kToken_BVec3);
CHECK_TOKEN(BVEC4, kToken_BVec4);
CHECK_TOKEN(PLUS, kToken_Plus);
CHECK_TOKEN(BANG, kToken_Bang);
CHECK_TOKEN(TILDE, kToken_Tilde);
CHECK_TOKEN(STAR, kToken_Star);
CHECK_TOKEN(SLASH, kToken_Slash);
CHECK_TOKEN(PERCENT, kToken_Percent);
CHECK_TOKEN(LEFT_OP, kToken_ShiftLeft);
CHECK_TOKEN(RIGHT_OP, kToken_ShiftRight);
CHECK_TOKEN(LEFT_ANGLE, kToken_Less);
CHECK_TOKEN(RIGHT_ANGLE, kToken_Greater);
CHECK_TOKEN(LE_OP, kToken_LessEqual);
CHECK_TOKEN(GE_OP, kToken_GreaterEqual);
CHECK_TOKEN(EQ_OP, kToken_EqualEqual);
CHECK_TOKEN(NE_OP, kToken_NotEqual);
CHECK_TOKEN(AMPERSAND, kToken_Ampersand);
CHECK_TOKEN(CARET, kToken_Caret);
CHECK_TOKEN(VERTICAL_BAR, kToken_Bar);
CHECK_TOKEN(AND_OP, kToken_AndAnd);
CHECK_TOKEN(XOR_OP, kToken_XorXor);
CHECK_TOKEN(OR_OP, kToken_OrOr);
CHECK_TOKEN(QUESTION, kToken_Question);
CHECK_TOKEN(MUL_ASSIGN, kToken_MulAssign);
CHECK_TOKEN(DIV_ASSIGN, kToken_DivAssign);
CHECK_TOKEN(MOD_ASSIGN, kToken_ModAssign);
CHECK_TOKEN(ADD_ASSIGN, kToken_AddAssign);
CHECK_TOKEN(SUB_ASSIGN, kToken_SubAssign);
CHECK_TOKEN(LEFT_ASSIGN, kToken_ShiftLeftAssign);
CHECK_TOKEN(RIGHT_ASSIGN, kToken_ShiftRightAssign);
CHECK_TOKEN(AND_ASSIGN, kToken_AndAssign);
CHECK_TOKEN(XOR_ASSIGN, kToken_XorAssign);
CHECK_TOKEN(OR_ASSIGN, kToken_OrAssign);
CHECK_TOKEN(SAMPLER2D, kToken_Sampler2D);
CHECK_TOKEN(SAMPLER3D, kToken_Sampler3D);
CHECK_TOKEN(SAMPLERCUBE, kToken_SamplerCube);
CHECK_TOKEN(PRIMITIVE, kToken_Primitive);
CHECK_TOKEN(RESERVED, kToken_Reserved);
CHECK_TOKEN(STRUCT, kToken_Struct);
#undef CHECK_TOKEN

// Indexed by token code, so the order must follow the kToken_ numbering. Slot 0 serves codes that
// name no token.
const char* const kTokenNames[] = {
    "Unknown", "[", "]", "{", "}", "interface", "identifier", "class", ":", ";", "coord", "normal", "tangent",
    "output", "out", "float", "vec2", "vec3", "vec4", "int constant", "static", "const", "=", "-",
    "float constant", "bool constant", ")", ",", "(", "bool", "int", "ivec2", "ivec3", "ivec4", "mat2", "mat3",
    "mat4", "input", "void", "in", "inout", "if", "while", "do", "for", "continue", "break", "return", "else",
    ".", "++", "--", "bvec2", "bvec3", "bvec4", "+", "!", "~", "*", "/", "%", "<<", ">>", "<", ">", "<=", ">=",
    "==", "!=", "&", "^", "|", "&&", "^^", "||", "?", "*=", "/=", "%=", "+=", "-=", "<<=", ">>=", "&=", "^=",
    "|=", "sampler2D", "sampler3D", "samplerCube", "primitive", "RESERVED", "struct",
};
// Catches a name added or dropped, but not two names swapped: the check compares the count alone.
static_assert(sizeof(kTokenNames) / sizeof(kTokenNames[0]) == kToken_Struct + 1);

// The range keeps the pointer and not the text, so the source string must outlive whatever reads
// range.source.
Token MakeToken(const LocationRange& range, const std::string* source)
{
    Token token{};
    token.value.raw = 0;
    token.range = range;
    token.range.source = source;
    return token;
}

// A byte that stopped the scanner, readable in a message whatever it is.
std::string DescribeByte(unsigned char byte)
{
    // From 0x21 to 0x7E a byte is shown as itself. The space (0x20) is left out, as it would be
    // invisible between the quotes, and is written \x20; a byte such as 0xC3 becomes \xC3.
    if (byte >= 0x21 && byte < 0x7F)
        return std::string(1, static_cast<char>(byte));
    // Four characters and the terminator fit with room to spare.
    char text[8];
    std::snprintf(text, sizeof(text), "\\x%02X", byte);
    return text;
}

}

// Covers a parser destroyed without Shutdown; after an explicit Shutdown the engine pointer is
// null and nothing is freed twice.
BkslParser::~BkslParser()
{
    Shutdown();
}

// Accepts any int: 0, a negative code or one past kToken_Struct gives "Unknown" instead of reading
// outside the table.
const char* BkslParser::TokenName(int tokenCode)
{
    if (tokenCode < 1 || tokenCode > kToken_Struct)
        return kTokenNames[0];
    return kTokenNames[tokenCode];
}

// One-shot form: a local parser lives for this call alone. The caller's errors are replaced when
// the parse fails and left untouched when it succeeds.
bool BkslParser::Parse(Module* module, std::vector<std::string>& errors, const std::string& sourceName,
                       const std::string& text, int firstLine, const SourceLineMap* lines)
{
    BkslParser parser;
    parser.Init();
    const bool parsed = parser.Parse(module, sourceName, text, firstLine, lines);
    parser.Shutdown();
    if (!parsed)
        errors = parser._errors;
    return parsed;
}

// A second call keeps the engine that exists. False means the allocation failed.
bool BkslParser::Init()
{
    if (!_engine)
        _engine = BkslEngineAlloc(std::malloc);
    return _engine != nullptr;
}

// Clearing the pointer makes a repeated call harmless and lets a later Init allocate again.
bool BkslParser::Shutdown()
{
    if (_engine)
    {
        BkslEngineFree(_engine, std::free);
        _engine = nullptr;
    }
    return true;
}

// Runs one text through the scanner and engine. Definitions enter the module as they are
// recognised, so after a false result the module may already hold those that came before the
// error.
bool BkslParser::Parse(Module* module, const std::string& sourceName, const std::string& text, int firstLine,
                       const SourceLineMap* lines)
{
    // Without an engine or a module the call fails before any state changes, and no message is
    // recorded.
    if (!_engine || !module)
        return false;
    _text = &text;
    _line = firstLine;
    _firstLine = firstLine;
    // An empty map counts as no map, so _Origin can rely on there being a last line to count from.
    _lines = lines && !lines->Empty() ? lines : nullptr;
    _errorCount = 0;
    _module = module;
    _sourceName = &sourceName;
    _currentTokenCode = 0;
    // Gives the end of input a defined token even when the text yields none.
    _currentToken = MakeToken(ClearedLocationRange(), _sourceName);
    _tooDeep = false;
    _classNames.clear();
    // Seeds the names with classes the module already holds, so a class repeated from an earlier
    // parse into the same module is reported too.
    for (const ClassDefinition* definition : module->GetClassDefinitions())
    {
        if (definition && definition->GetName())
            _classNames.insert(definition->GetName()->GetString());
    }

    // About one String per identifier or literal: growing the pool by doubling would copy it
    // and free ever larger blocks on the way.
    module->ReserveStrings(text.size() / 6);
    BkslScanner scanner;
    scanner.Init(this, text, firstLine);
    scanner.Scan();
    // The failure is recorded before the end of input is fed, so the result is false even if the
    // part that was read parses cleanly.
    if (scanner.HasFailed())
    {
        // The rest of the text cannot be read; parsing what came before it and calling that a
        // success would load a silently shortened library.
        const unsigned char byte = static_cast<unsigned char>(*scanner.GetPosition());
        Error("Syntax Error. Near \"" + DescribeByte(byte) + "\"", 0);
    }
    // The end of input carries the last real token, so an error there names it.
    BkslEngine(_engine, kToken_EndOfInput, _currentToken, this);
    // These point at the caller's objects, which need not exist once the call returns.
    _text = nullptr;
    _lines = nullptr;
    _classNames.clear();
    // Counts errors of this call, duplicates included, not just syntax errors.
    return _errorCount == 0;
}

// Keeps expression trees shallow enough for recursive walks. A child below the limit passes
// through unchanged; one that has reached it is cut down to a node over leaves, so parsing can go
// on with a valid tree although the parse as a whole has failed.
Expression* BkslParser::_Bounded(Expression* child)
{
    if (_DepthOf(child) < kMaxExpressionDepth)
        return child;
    // One message per parse: a long chain can reach the limit again and again after being cut.
    if (!_tooDeep)
    {
        _tooDeep = true;
        Error("Parse Failure.");
    }
    // The child itself stays (the grammar action still uses it); what hangs below it goes, each
    // part no deeper than the limit, and leaves take its place.
    auto leaf = [this]() { return CreateIntConstant(0); };
    // Each kind has its own operand slots to refill. Kinds not listed are returned with their
    // content as it is.
    switch (child->GetClass())
    {
    case kClass_Assignment:
        static_cast<Assignment*>(child)->SetLeft(leaf());
        static_cast<Assignment*>(child)->SetRight(leaf());
        break;
    case kClass_BinaryOperator:
        static_cast<BinaryOperator*>(child)->SetLeft(leaf());
        static_cast<BinaryOperator*>(child)->SetRight(leaf());
        break;
    case kClass_UnaryOperator:
    case kClass_PostOperator:
        static_cast<UnaryOperator*>(child)->SetExpression(leaf());
        break;
    case kClass_Conditional:
        static_cast<Conditional*>(child)->SetCondition(leaf());
        static_cast<Conditional*>(child)->SetTrue(leaf());
        static_cast<Conditional*>(child)->SetFalse(leaf());
        break;
    case kClass_FieldSelection:
        static_cast<FieldSelection*>(child)->SetExpression(leaf());
        break;
    case kClass_FunctionSelection:
        static_cast<FunctionSelection*>(child)->SetExpression(leaf());
        // The function slot holds a call, so an int leaf will not do; a call without arguments
        // takes its place.
        static_cast<FunctionSelection*>(child)->SetFunction(CreateFunctionCall(CreateType(kType_Float)));
        break;
    case kClass_Subscript:
        static_cast<Subscript*>(child)->SetArray(leaf());
        static_cast<Subscript*>(child)->SetIndex(leaf());
        break;
    case kClass_FunctionCall:
    {
        auto& arguments = static_cast<FunctionCall*>(child)->GetParameters();
        // Taken by reference, so the slots of the node itself change. The old argument is deleted
        // by hand before its slot is overwritten, and the argument count stays the same.
        for (Expression*& argument : arguments)
        {
            delete argument;
            argument = leaf();
        }
        break;
    }
    case kClass_Condition:
        // A condition without an expression stays without one.
        if (static_cast<Condition*>(child)->GetExpression())
            static_cast<Condition*>(child)->SetExpression(leaf());
        break;
    default:
        break;
    }
    // One node over leaves is two levels deep. With the old depth left in place, the next parent
    // would be judged too deep straight away.
    child->SetParseDepth(2);
    return child;
}

bool BkslParser::_Origin(int scannedLine, const std::string*& file, int& line) const
{
    if (!_lines)
        return false;
    // The scanner numbers the text's first line firstLine + 1.
    const int written = scannedLine - _firstLine - 1;
    if (_lines->Find(written, file, line))
        return true;
    // Past the last line (the end of input): count on from the last line there is.
    const int last = static_cast<int>(_lines->Size()) - 1;
    // Only lines beyond the map are extrapolated; a gap inside it gives false.
    if (written <= last || !_lines->Find(last, file, line))
        return false;
    line += written - last;
    return true;
}

// Builds a token whose range names the original file where the map knows it; otherwise the
// scanner's lines and the source name stay.
Token BkslParser::_Token(const LocationRange& range) const
{
    Token token = MakeToken(range, _sourceName);
    const std::string* file = nullptr;
    int line = 0;
    if (_Origin(range.firstLine, file, line))
    {
        token.range.source = file;
        const int span = range.lastLine - range.firstLine;
        token.range.firstLine = line;
        token.range.lastLine = line + span;
    }
    return token;
}

// The token is recorded before the engine sees it, because a grammar action may call Error during
// that very step and the message names the current token.
void BkslParser::_Feed(int code, const Token& token)
{
    _currentTokenCode = code;
    _currentToken = token;
    BkslEngine(_engine, code, token, this);
}

void BkslParser::ParseConstantBool(const LocationRange& range, bool value)
{
    Token token = _Token(range);
    token.value.boolean = value;
    _Feed(kToken_BoolConstant, token);
}

bool BkslParser::ParseConstantInt(const LocationRange& range, long value)
{
    Token token = _Token(range);
    // Keeps 32 bits: where long is wider, 4294967295 arrives as -1.
    token.value.integer = static_cast<int32_t>(value);
    _Feed(kToken_IntConstant, token);
    return true;
}

// The literal travels as text, not as a number. The length bounds the copy, so the text needs no
// terminator at its end.
bool BkslParser::ParseConstantFloat(const LocationRange& range, const char* text, int length)
{
    Token token = _Token(range);
    token.value.string = _module->CreateString(std::string(text, static_cast<size_t>(length)).c_str());
    _Feed(kToken_FloatConstant, token);
    return true;
}

bool BkslParser::ParseKeyword(const LocationRange& range, int tokenCode)
{
    _Feed(tokenCode, _Token(range));
    return true;
}

bool BkslParser::ParseIdentifier(const LocationRange& range, const char* text, int length)
{
    Token token = _Token(range);
    // A copy for the messages: the token's String goes to a node, which a failed parse may
    // destroy before the message that names the token is written.
    _currentIdentifier.assign(text, static_cast<size_t>(length));
    token.value.string = _module->CreateString(_currentIdentifier.c_str());
    _Feed(kToken_Identifier, token);
    return true;
}

// Counts finished lines, which is why messages report _line + 1.
bool BkslParser::NewLine()
{
    ++_line;
    return true;
}

void BkslParser::AddFunctionDefinition(FunctionDefinition* definition)
{
    _module->AddFunctionDefinition(definition);
}

bool BkslParser::AddStatement(Statement* statement)
{
    return _module->AddStatement(statement);
}

bool BkslParser::AddExpression(Expression* expression)
{
    return _module->AddExpression(expression);
}

// Takes over the definition: it goes to the module or, as a duplicate, is deleted here, so the
// caller must not use it afterwards. The definition must have a name.
void BkslParser::AddClassDefinition(ClassDefinition* definition)
{
    const String* name = definition->GetName();
    // The insert is test and registration in one: second is false when the name was already there.
    if (!_classNames.insert(name->GetString()).second)
    {
        // The message is built before the delete, since the name and range are read through the
        // definition.
        Error("Duplicate class definition: \"" + name->GetString() + "\"", definition->GetRange().firstLine);
        delete definition;
        return;
    }
    _module->AddClassDefinition(definition);
}

// Same ownership as for classes, but the module itself is asked for the name, so no separate set
// has to be kept in step.
void BkslParser::AddInterfaceDefinition(InterfaceDefinition* definition)
{
    const String* name = definition->GetName();
    if (_module->GetInterfaceDefinition(name->GetString()))
    {
        Error("Duplicate interface definition: \"" + name->GetString() + "\"", definition->GetRange().firstLine);
        delete definition;
        return;
    }
    _module->AddInterfaceDefinition(definition);
}

void BkslParser::AddStructDefinition(StructDefinition* definition)
{
    const String* name = definition->GetName();
    // Unlike classes and interfaces, a struct may arrive without a name; the null is replaced by
    // empty text for the lookup and the message.
    const std::string text = name ? name->GetString() : std::string();
    if (_module->GetStructDefinition(text))
    {
        Error("Duplicate struct definition: \"" + text + "\"", definition->GetRange().firstLine);
        delete definition;
        return;
    }
    _module->AddStructDefinition(definition);
}

// Adds the current token to the message. After the identifier foo, "Parse Failure." becomes: Parse
// Failure. Near "identifier" foo
void BkslParser::Error(const std::string& message)
{
    std::string text = message + " Near \"" + TokenName(_currentTokenCode) + "\"";
    if (_currentTokenCode == kToken_Identifier)
        text += " " + _currentIdentifier;
    Error(text, 0);
}

// Records a message and makes the running parse fail. The line is the one the scanner has reached,
// mapped to its original file when possible, in the form name(12) : message.
void BkslParser::Error(const std::string& message, int)
{
    ++_errorCount;
    const std::string* file = nullptr;
    int line = 0;
    if (!_Origin(_line + 1, file, line))
    {
        file = _sourceName;
        line = _line + 1;
    }
    // The map may supply no file; the message then starts at the parenthesis.
    const std::string source = file ? *file : std::string();
    _errors.push_back(source + "(" + std::to_string(line) + ") : " + message + "\n");
}

}
