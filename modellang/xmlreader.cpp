/*
 * Reads a model document front to back through libxml2's text reader. The reader moves only
 * through step, which keeps a Path of the open elements in line with the node stream. Each read
 * method finds its element with seekElement and hands over to the next method in document order.
 * Texts go to readModelText with their element's path pinned, and structure goes straight to the
 * builder. A ReadFailure stops the whole read in run, while addStructureError, and TypeException
 * caught per template, location, init and edge, let it go on.
 */
#include "modellang/xmlreader.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <libxml/xmlreader.h>

#include "modellang/libxmlwatch.h"
#include "modellang/parser.h"
#include "modellang/scanner.h"

namespace KLOB {

namespace {

// These match libxml2's xmlReaderTypes values that xmlTextReaderNodeType answers.
constexpr int NodeElement = 1;
constexpr int NodeText = 3;
constexpr int NodeCData = 4;
constexpr int NodeEntityReference = 5;
constexpr int NodeProcessingInstruction = 7;
constexpr int NodeComment = 8;
constexpr int NodeWhitespace = 13;
constexpr int NodeSignificantWhitespace = 14;
constexpr int NodeEndElement = 15;

struct ElementEntry
{
    const char* name;
    XmlElementTag tag;
};

// Searched linearly by lookupXmlElement; each entry's tag must agree with the order of segments.
const ElementEntry elementNames[] = {
    {"nta", ElementNta},
    {"imports", ElementImports},
    {"declaration", ElementDeclaration},
    {"template", ElementTemplate},
    {"instantiation", ElementInstantiation},
    {"system", ElementSystem},
    {"name", ElementName},
    {"parameter", ElementParameter},
    {"location", ElementLocation},
    {"init", ElementInit},
    {"transition", ElementTransition},
    {"urgent", ElementUrgent},
    {"committed", ElementCommitted},
    {"source", ElementSource},
    {"target", ElementTarget},
    {"label", ElementLabel},
    {"nail", ElementNail},
};

// Path segments by tag; the counted ones get "[n]" appended.
const char* const segments[] = {
    "/nta",       "/imports",   "/declaration", "/template", "/instantiation", "/system",
    "/name",      "/parameter", "/location",    "/init",     "/transition",    "/urgent",
    "/committed", "/source",    "/target",      "/label",    "/nail",
};
// Adding a tag without a segment, or the reverse, stops the build here rather than letting pathOf
// index past the table.
static_assert(sizeof segments / sizeof segments[0] == ElementNail + 1, "one path segment per element tag");

// These elements repeat under one parent, so their path segment needs the sibling index to tell
// them apart, as in /nta/template[2].
bool isCounted(XmlElementTag tag)
{
    return tag == ElementTemplate || tag == ElementLocation || tag == ElementTransition || tag == ElementLabel ||
           tag == ElementNail;
}

// The document cannot be followed; carries our message for the client and
// the path to report it at (the current one when empty).
class ReadFailure
{
public:
    // The message is cut to 255 characters by vsnprintf; at stays empty unless the thrower sets
    // it.
    ReadFailure(const char* format, ...) __attribute__((format(printf, 2, 3)))
    {
        va_list arguments;
        va_start(arguments, format);
        std::vsnprintf(message, sizeof message, format, arguments);
        va_end(arguments);
    }
    std::string at;
    char message[256];
};

// kind is the value of the label's kind attribute, mode the parse mode its text gets, and
// ofLocation tells whether it belongs on a location (otherwise on a transition).
struct Label
{
    const char* kind;
    int32_t mode;
    bool ofLocation;
};

// A kind's index here is its bit in readLabel's seenKinds, so guard is bit 1 (value 2); the table
// must stay within 32 entries.
const Label labelKinds[] = {
    {"invariant", ParseInvariant, true},
    {"guard", ParseGuard, false},
    {"synchronisation", ParseSync, false},
    {"assignment", ParseUpdate, false},
};

// Keeps the path pinned for the lifetime of a parse, also when the parse
// leaves by an exception.
class PinGuard
{
public:
    PinGuard(Path& path, const std::string& text) : path(path) { path.pin(text); }
    ~PinGuard() { path.unpin(); }
    PinGuard(const PinGuard&) = delete;
    PinGuard& operator=(const PinGuard&) = delete;

private:
    Path& path;
};

bool isAsciiLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isWhite(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

// The length bounds are a quick reject: "nta" (3) and "instantiation" (13) are the shortest and
// longest names. The name need not end in a NUL, since only length bytes are compared.
bool lookupXmlElement(const char* name, size_t length, XmlElementTag& tag)
{
    if (name == nullptr || length < 3 || length > 13)
        return false;
    for (const ElementEntry& entry : elementNames) {
        if (std::strlen(entry.name) == length && std::memcmp(entry.name, name, length) == 0) {
            tag = entry.tag;
            return true;
        }
    }
    return false;
}

// One level from the start, for the document element that the first enterElement records.
Path::Path() : levels(1) {}

// The tag is recorded in the parent's level and counted there, then a fresh level opens for the
// element's children, so counts restart under each parent. For example, a second template under
// nta gets counts[ElementTemplate] == 2.
void Path::enterElement(XmlElementTag tag)
{
    Level& level = levels.back();
    level.tags.push_back(tag);
    if (tag >= ElementNta && tag <= ElementNail)
        ++level.counts[tag];
    levels.emplace_back();
}

// Popping the children's level leaves the closed element as the last tag of its parent's level.
// The tag stays there, so between siblings getPath names the one last closed.
XmlElementTag Path::leaveElement()
{
    if (levels.size() < 2)
        return static_cast<XmlElementTag>(-1);
    levels.pop_back();
    if (levels.back().tags.empty())
        return static_cast<XmlElementTag>(-1);
    return levels.back().tags.back();
}

std::string Path::getPath() const
{
    if (pinned)
        return pinnedText;
    return pathOf(levels.size());
}

// Leaves out the deepest level. With nta open and a declaration already closed, getPath answers
// /nta/declaration but this answers /nta.
std::string Path::getContainerPath() const
{
    return pathOf(levels.size() - 1);
}

// Each level adds the segment of its most recently entered tag; the walk stops at a level with no
// tags yet, which is the level of the children of the innermost element.
std::string Path::pathOf(size_t depth) const
{
    std::string text;
    for (size_t i = 0; i < depth && i < levels.size(); ++i) {
        const Level& level = levels[i];
        if (level.tags.empty())
            break;
        XmlElementTag tag = level.tags.back();
        if (tag < ElementNta || tag > ElementNail)
            break;
        text += segments[tag];
        if (isCounted(tag)) {
            text += '[';
            text += std::to_string(level.counts[tag]);
            text += ']';
        }
    }
    return text;
}

void Path::pin(const std::string& text)
{
    pinned = true;
    pinnedText = text;
}

void Path::unpin()
{
    pinned = false;
    pinnedText.clear();
}

bool isBlankText(const char* text)
{
    if (text == nullptr)
        return true;
    for (; *text != '\0'; ++text)
        if (!isWhite(*text))
            return false;
    return true;
}

bool isIdentifierStart(char c)
{
    return isAsciiLetter(c) || c == '_';
}

bool isIdentifierChar(char c)
{
    return isAsciiLetter(c) || (c >= '0' && c <= '9') || c == '_' || c == '$' || c == '#';
}

// Only the identifier's own characters are copied. "  loc_1 " gives loc_1; "" or blanks give
// "Identifier expected"; "1a" (no valid start) and "a b" (something after it) give "Invalid
// identifier".
bool extractIdentifier(const char* text, std::string& identifier, const char*& message)
{
    if (text == nullptr) {
        message = "Identifier expected";
        return false;
    }
    while (isWhite(*text))
        ++text;
    if (*text == '\0') {
        message = "Identifier expected";
        return false;
    }
    const char* end = text;
    if (isIdentifierStart(*end)) {
        ++end;
        while (isIdentifierChar(*end))
            ++end;
    }
    const char* rest = end;
    while (isWhite(*rest))
        ++rest;
    if (end == text || *rest != '\0') {
        message = "Invalid identifier";
        return false;
    }
    identifier.assign(text, end);
    return true;
}

XMLReader::OwnedReader::~OwnedReader()
{
    xmlFreeTextReader(handle);
}

XMLReader::XMLReader(xmlTextReaderPtr reader, ParserBuilder* builder, ErrorCollector* errors, bool newSyntax)
    : reader{reader}, builder(builder), errors(errors), newSyntax(newSyntax)
{
    // The builder reports into the collector from its first operation on,
    // also for the structural calls that come before any parse.
    builder->attachErrorHandler(errors);
    // Last: nothing after it may fail and leave the collector with a path
    // that is gone.
    errors->setCurrentPath(&path);
}

// Clears the collector's path only while it still points here, so the collector keeps no pointer
// to this path once it is gone and a path set by someone else stays.
XMLReader::~XMLReader()
{
    if (errors->getCurrentPath() == &path)
        errors->setCurrentPath(nullptr);
}

// The first advance moves the reader onto the document's first node. A ReadFailure is reported at
// its own path or, when that is empty, at the path reached. Other exceptions leave run uncaught.
int XMLReader::run()
{
    try {
        advance();
        readDocument();
        return 0;
    } catch (const ReadFailure& failure) {
        addStructureError(failure.at, "%s", failure.message);
        return -1;
    }
}

int XMLReader::nodeType()
{
    return xmlTextReaderNodeType(reader.handle);
}

XmlElementTag XMLReader::elementTag()
{
    const xmlChar* name = xmlTextReaderConstLocalName(reader.handle);
    const char* text = reinterpret_cast<const char*>(name);
    XmlElementTag tag;
    // Only an element not yet entered can be unknown: it stands in the
    // innermost open element.
    if (text == nullptr || !lookupXmlElement(text, std::strlen(text), tag)) {
        ReadFailure failure("Unknown element %s", text == nullptr ? "" : text);
        failure.at = path.getContainerPath();
        throw failure;
    }
    return tag;
}

bool XMLReader::isEmptyElement()
{
    return xmlTextReaderIsEmptyElement(reader.handle) == 1;
}

void XMLReader::advance()
{
    if (!step())
        throw ReadFailure("%s", "Unexpected end of the XML document");
}

// Every move of the reader goes through here, which keeps the path in line with the node stream.
bool XMLReader::step()
{
    int type = nodeType();
    // An empty element such as <init ref="a"/> yields no end node, so it is closed when the reader
    // steps off it, as an end tag is. The tag the path closes must match the node's name.
    if (type == NodeEndElement || (type == NodeElement && isEmptyElement())) {
        XmlElementTag closed = path.leaveElement();
        if (closed != elementTag())
            throw ReadFailure("%s", "Element closed out of order");
    }
    int result = xmlTextReaderRead(reader.handle);
    if (result == 0)
        return false;
    if (result != 1)
        throw ReadFailure("%s", "Malformed XML document");
    if (nodeType() == NodeElement)
        path.enterElement(elementTag());
    return true;
}

// Text, comments and end tags are stepped over, so the search may leave the current parent. It
// stops on the first element start and answers false when that start is another tag, leaving the
// reader on it for the next reader method. With skipEmpty, an empty element of the tag is passed
// over as if absent.
bool XMLReader::seekElement(XmlElementTag tag, bool skipEmpty)
{
    for (;;) {
        if (nodeType() == NodeElement) {
            if (elementTag() != tag)
                return false;
            if (!skipEmpty || !isEmptyElement())
                return true;
        }
        advance();
    }
}

bool XMLReader::attribute(const char* name, std::string& value)
{
    // The copy that libxml2 returns is freed here after it is taken into value.
    xmlChar* copy = xmlTextReaderGetAttribute(reader.handle, reinterpret_cast<const xmlChar*>(name));
    if (copy == nullptr)
        return false;
    value = reinterpret_cast<const char*>(copy);
    xmlFree(copy);
    return true;
}

// Ids are recorded by readLocation, so a reference resolves only to a location read earlier. An
// unknown id stops the whole read.
std::string XMLReader::locationName(const std::string& id)
{
    auto found = locations.find(id);
    if (found == locations.end())
        throw ReadFailure("No location with id %s", id.c_str());
    return found->second;
}

// The path is taken before the first advance, which moves the reader to the content and so can
// change what getPath names.
bool XMLReader::readText(std::string& text, std::string& at)
{
    at = path.getPath();
    text.clear();
    bool empty = isEmptyElement();
    advance();
    if (empty)
        return false;
    // All text and CDATA content up to the first child element or the end
    // tag; comments in between are left out, so a text that begins with a
    // comment keeps its text.
    bool hasText = false;
    for (;;) {
        int type = nodeType();
        if (type == NodeText || type == NodeCData || type == NodeWhitespace || type == NodeSignificantWhitespace) {
            const xmlChar* value = xmlTextReaderConstValue(reader.handle);
            if (value != nullptr)
                text += reinterpret_cast<const char*>(value);
            if (type == NodeText || type == NodeCData)
                hasText = true;
        } else if (type == NodeEntityReference) {
            // Its replacement text is not read; it is reported, and blanks
            // in its place keep the columns of what follows.
            const xmlChar* name = xmlTextReaderConstName(reader.handle);
            std::string entity = name == nullptr ? "" : reinterpret_cast<const char*>(name);
            addStructureError(at, "Entity reference &%s; is not supported here", entity.c_str());
            // "&foo;" is five characters, so five blanks take its place.
            text.append(entity.size() + 2, ' ');
        } else if (type != NodeComment && type != NodeProcessingInstruction) {
            // The reader stays on the child element or end tag that ended the text; the next step
            // closes or enters it.
            break;
        }
        advance();
    }
    return hasText;
}

// The guard's destructor unpins even when the parse throws. The result is passed back unchanged;
// readParameters uses it as the parameter count.
int XMLReader::parseText(const std::string& text, const std::string& at, int32_t mode)
{
    PinGuard pin(path, at);
    return readModelText(text.c_str(), builder, errors, newSyntax, mode);
}

// The message is cut to 255 characters.
void XMLReader::addStructureError(const std::string& at, const char* format, ...)
{
    char message[256];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(message, sizeof message, format, arguments);
    va_end(arguments);
    if (!at.empty())
        path.pin(at);
    errors->setCurrentPath(&path);
    // Structure errors have no source position, so every coordinate is -1.
    errors->setCurrentPosition(-1, -1, -1, -1);
    errors->addError("%s", message);
    path.unpin();
}

// With skipEmpty, an empty <nta/> is stepped over and the document then ends, which is reported as
// an unexpected end.
void XMLReader::readDocument()
{
    if (!seekElement(ElementNta, true))
        throw ReadFailure("%s", "The document is not an nta element");
    advance();
    readDeclaration();
    while (readTemplate()) {
    }
    readInstantiation();
    // Reading stops at the first element out of the expected order; what
    // follows it would be lost, so the model must not pass.  After the
    // system element nothing is expected any more.
    if (!readSystem() || seekAnyElement())
        reportUnexpectedElement();
    builder->modelEnd();
}

// Uses step rather than advance, so the document's end answers false instead of throwing. After
// the system element, this steps over the end tags of system and nta.
bool XMLReader::seekAnyElement()
{
    for (;;) {
        if (nodeType() == NodeElement)
            return true;
        if (!step())
            return false;
    }
}

// The reader stands on the unexpected element, which step has already entered, so the current path
// names it, for example /nta/imports.
void XMLReader::reportUnexpectedElement()
{
    const char* name = reinterpret_cast<const char*>(xmlTextReaderConstLocalName(reader.handle));
    addStructureError(std::string(), "Element %s is not expected here", name == nullptr ? "" : name);
}

bool XMLReader::readDeclaration()
{
    if (!seekElement(ElementDeclaration, true))
        return false;
    std::string text;
    std::string at;
    if (readText(text, at))
        parseText(text, at, ParseDeclarations);
    return true;
}

// The path is taken before advance moves into the template's children.
bool XMLReader::readTemplate()
{
    if (!seekElement(ElementTemplate, true))
        return false;
    std::string templatePath = path.getPath();
    advance();
    std::string name;
    // A refused name has already been reported by readName, so only a missing name adds an error
    // here.
    if (readName(name) == NameResult::Absent)
        addStructureError(templatePath, "%s", "Template without a name");
    int count = readParameters();
    try {
        // A template without a usable name is still read, under the empty
        // name, so that its texts are checked in its own scope.
        builder->templateBegin(name.c_str(), count);
        readDeclaration();
        while (readLocation()) {
        }
        readInit();
        while (readTransition()) {
        }
        builder->templateEnd();
    } catch (const TypeException& failure) {
        errors->addError("%s", failure.what());
    }
    return true;
}

// Absent means no name element or no text in it. Refused means text that is not one identifier,
// for example " 2x ", or a reserved word; both are reported here at the current path.
XMLReader::NameResult XMLReader::readName(std::string& name)
{
    name.clear();
    if (!seekElement(ElementName, true))
        return NameResult::Absent;
    std::string text;
    std::string at;
    if (!readText(text, at))
        return NameResult::Absent;
    std::string identifier;
    const char* message = nullptr;
    if (!extractIdentifier(text.c_str(), identifier, message)) {
        errors->addError("%s", message);
        return NameResult::Refused;
    }
    if (isReservedWord(identifier.c_str(), LangOld | LangProperty)) {
        errors->addError("%s", "Keywords are not allowed here");
        return NameResult::Refused;
    }
    name = identifier;
    return NameResult::Found;
}

// A missing or empty parameter element means a template with zero parameters.
int XMLReader::readParameters()
{
    if (!seekElement(ElementParameter, true))
        return 0;
    std::string text;
    std::string at;
    if (!readText(text, at))
        return 0;
    return parseText(text, at, ParseParameters);
}

bool XMLReader::readLocation()
{
    // Empty elements are not skipped: <location id="a"/> is still a location.
    if (!seekElement(ElementLocation, false))
        return false;
    std::string locationPath = path.getPath();
    std::string id;
    bool hasId = attribute("id", id);
    advance();
    std::string name;
    readName(name);
    bool hasInvariant = false;
    uint32_t seenKinds = 0;
    // Nothing of a location without id can be referred to or built: its
    // labels are passed over unparsed, so none is left on the stack.
    LabelPlace place = hasId ? LabelPlace::Location : LabelPlace::Ignored;
    while (readLabel(place, seenKinds, hasInvariant)) {
    }
    bool urgent = readUrgent();
    bool committed = readCommitted();
    if (!hasId) {
        addStructureError(locationPath, "%s", "Location without id");
        return true;
    }
    // A location without a name gets "_" and its id, so id "id3" becomes "_id3".
    if (isBlankText(name.c_str()))
        name = "_" + id;
    // A repeated id replaces the name recorded earlier for it.
    locations[id] = name;
    try {
        builder->addLocation(name.c_str(), hasInvariant);
        if (committed)
            builder->markCommitted(name.c_str());
        if (urgent)
            builder->markUrgent(name.c_str());
    } catch (const TypeException& failure) {
        errors->addError("%s", failure.what());
    }
    return true;
}

// An empty label is skipped by the seek. An unknown kind, or a label without text, is read over
// without parse or error, and a label without text is not counted as seen.
bool XMLReader::readLabel(LabelPlace place, uint32_t& seenKinds, bool& invariantParsed)
{
    if (!seekElement(ElementLabel, true))
        return false;
    std::string kind;
    bool hasKind = attribute("kind", kind);
    std::string text;
    std::string at;
    bool hasText = readText(text, at);
    // The text is read even for a label that is not used, so that the reader moves past it.
    if (!hasKind || place == LabelPlace::Ignored)
        return true;
    for (uint32_t i = 0; i < sizeof labelKinds / sizeof labelKinds[0]; ++i) {
        const Label& label = labelKinds[i];
        if (kind != label.kind)
            continue;
        // A label the element cannot use, or a second one of a kind, would
        // stay on the builder's stack for a later location or edge.
        if (label.ofLocation != (place == LabelPlace::Location)) {
            addStructureError(at, "Label of kind %s is not allowed here", label.kind);
        } else if ((seenKinds & (1u << i)) != 0) {
            addStructureError(at, "Duplicate label of kind %s", label.kind);
        } else if (hasText) {
            seenKinds |= 1u << i;
            parseText(text, at, label.mode);
            if (label.ofLocation)
                invariantParsed = true;
        }
        break;
    }
    return true;
}

// Only the element's presence counts; urgent is looked for before committed, in that order.
bool XMLReader::readUrgent()
{
    if (!seekElement(ElementUrgent, false))
        return false;
    advance();
    return true;
}

bool XMLReader::readCommitted()
{
    if (!seekElement(ElementCommitted, false))
        return false;
    advance();
    return true;
}

// An init that is missing or lacks a ref is reported and reading goes on; a ref to an unknown
// location stops the whole read.
bool XMLReader::readInit()
{
    if (!seekElement(ElementInit, false)) {
        errors->addError("%s", "Missing initial state");
        return false;
    }
    std::string ref;
    if (attribute("ref", ref)) {
        std::string name = locationName(ref);
        try {
            builder->setInitialLocation(name.c_str());
        } catch (const TypeException& failure) {
            errors->addError("%s", failure.what());
        }
    } else {
        errors->addError("%s", "Missing initial state");
    }
    advance();
    return true;
}

// Source and target are required and come first; any invariant label here is reported as not
// allowed.
bool XMLReader::readTransition()
{
    if (!seekElement(ElementTransition, true))
        return false;
    advance();
    std::string source = readSource();
    std::string target = readTarget();
    uint32_t seenKinds = 0;
    bool unused = false;
    while (readLabel(LabelPlace::Transition, seenKinds, unused)) {
    }
    // Nails are stepped over unread.
    while (seekElement(ElementNail, false))
        advance();
    try {
        builder->addEdge(source.c_str(), target.c_str());
    } catch (const TypeException& failure) {
        errors->addError("%s", failure.what());
    }
    return true;
}

std::string XMLReader::readSource()
{
    return readEndpoint(ElementSource, "source");
}

std::string XMLReader::readTarget()
{
    return readEndpoint(ElementTarget, "target");
}

// The ref is resolved before advance leaves the element whose attribute it is.
std::string XMLReader::readEndpoint(XmlElementTag tag, const char* what)
{
    if (!seekElement(tag, false))
        throw ReadFailure("Transition without %s", what);
    std::string ref;
    if (!attribute("ref", ref))
        throw ReadFailure("Transition %s without ref", what);
    std::string name = locationName(ref);
    advance();
    return name;
}

// Unlike declarations and parameters, the text is parsed even when the element has none, so an
// empty instantiation still goes to the parser.
bool XMLReader::readInstantiation()
{
    if (!seekElement(ElementInstantiation, false))
        return false;
    std::string text;
    std::string at;
    readText(text, at);
    parseText(text, at, ParseInstantiation);
    return true;
}

// As with the instantiation, an empty system text is still parsed.
bool XMLReader::readSystem()
{
    if (!seekElement(ElementSystem, false))
        return false;
    std::string text;
    std::string at;
    readText(text, at);
    parseText(text, at, ParseSystem);
    return true;
}

namespace {

// Reads with the reader `open` makes.  Memory that runs out inside libxml2
// raises std::bad_alloc once the reader is freed, whatever the read
// answered: a failed allocation looks like a fault of the document.
int readWith(xmlTextReaderPtr (*open)(const void*), const void* source, ParserBuilder* builder, ErrorCollector* errors,
             bool newSyntax)
{
    LibxmlWatch watch;
    xmlTextReaderPtr reader = open(source);
    int result = -1;
    if (reader == nullptr) {
        watch.finish();
        errors->setCurrentPath(nullptr);
        errors->setCurrentPosition(-1, -1, -1, -1);
        errors->addError("%s", "Cannot read the XML document");
        return -1;
    }
    {
        XMLReader xml(reader, builder, errors, newSyntax);
        result = xml.run();
    }
    watch.finish();
    return result;
}

}  // namespace

int readXmlFile(const char* fileName, ParserBuilder* builder, ErrorCollector* errors, bool newSyntax)
{
    return readWith(
        [](const void* name) {
            // NOBLANKS drops blank text nodes and NOCDATA delivers CDATA as text.
            return xmlReaderForFile(static_cast<const char*>(name), "", XML_PARSE_NOBLANKS | XML_PARSE_NOCDATA);
        },
        fileName, builder, errors, newSyntax);
}

int readXmlBuffer(const char* buffer, ParserBuilder* builder, ErrorCollector* errors, bool newSyntax)
{
    return readWith(
        [](const void* text) -> xmlTextReaderPtr {
            const char* document = static_cast<const char*>(text);
            const size_t length = std::strlen(document);
            // xmlReaderForMemory takes an int size, so a longer buffer gets no reader and is
            // reported as unreadable.
            if (length > static_cast<size_t>(INT32_MAX))
                return nullptr;
            return xmlReaderForMemory(document, static_cast<int>(length), "", "", XML_PARSE_NOCDATA);
        },
        buffer, builder, errors, newSyntax);
}

}  // namespace KLOB
