// Reading an XML model document in one forward pass over libxml2's text
// reader.  The reader knows the element structure of the format; every
// declaration, parameter, label, instantiation and system text goes to the
// parser in the parse mode of its element, and the structural steps
// (templates, locations, edges) go to the builder directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "modellang/builder.h"
#include "modellang/diagnostics.h"

typedef struct _xmlTextReader* xmlTextReaderPtr;

namespace KLOB {

// The recognised element names; the numbers index the path segments.
enum XmlElementTag : int32_t {
    ElementNta = 0,
    ElementImports = 1,
    ElementDeclaration = 2,
    ElementTemplate = 3,
    ElementInstantiation = 4,
    ElementSystem = 5,
    ElementName = 6,
    ElementParameter = 7,
    ElementLocation = 8,
    ElementInit = 9,
    ElementTransition = 10,
    ElementUrgent = 11,
    ElementCommitted = 12,
    ElementSource = 13,
    ElementTarget = 14,
    ElementLabel = 15,
    ElementNail = 16,
};

// Finds the tag of an element name; false for a name outside the table.
bool lookupXmlElement(const char* name, size_t length, XmlElementTag& tag);

// The location path of the element the reader stands on, for example
// /nta/template[2]/transition[3]/label[1].
class Path : public XPath
{
public:
    Path();

    void enterElement(XmlElementTag tag);
    // Closes the innermost open element and answers its tag.
    XmlElementTag leaveElement();
    std::string getPath() const override;
    // The path of the innermost open element, whose children the reader
    // is stepping through.
    std::string getContainerPath() const;

    // While a text is parsed its diagnostics name the text's element, even
    // when the reader has already looked past the text.
    void pin(const std::string& text);
    void unpin();

private:
    // The tags started at one depth under the current parent, with a count
    // per tag so that a path is made in time of its depth.
    struct Level
    {
        std::vector<XmlElementTag> tags;
        int32_t counts[ElementNail + 1] = {};
    };

    // The path through the first depth levels.
    std::string pathOf(size_t depth) const;

    std::vector<Level> levels;
    bool pinned = false;
    std::string pinnedText;
};

// True for a null string or one of white-space characters only.
bool isBlankText(const char* text);
bool isIdentifierStart(char c);
bool isIdentifierChar(char c);
// The one identifier that the text holds between optional white space.  On
// failure answers false with the message ("Identifier expected" or "Invalid
// identifier").
bool extractIdentifier(const char* text, std::string& identifier, const char*& message);

class XMLReader
{
public:
    // Takes ownership of the libxml2 reader.
    XMLReader(xmlTextReaderPtr reader, ParserBuilder* builder, ErrorCollector* errors, bool newSyntax);
    XMLReader(const XMLReader&) = delete;
    XMLReader& operator=(const XMLReader&) = delete;
    virtual ~XMLReader();

    // Reads the whole document: 0 when it was read through to the builder's
    // modelEnd, -1 when it cannot be followed (which is then reported as an
    // error at the path reached).
    int run();

private:
    enum class LabelPlace { Location, Transition, Ignored };
    enum class NameResult { Found, Absent, Refused };

    int nodeType();
    XmlElementTag elementTag();
    bool isEmptyElement();
    void advance();
    // One step; false at the end of the document.
    bool step();
    // Steps to the next element start; false when the document ends first.
    bool seekAnyElement();
    void reportUnexpectedElement();
    bool seekElement(XmlElementTag tag, bool skipEmpty);
    std::string locationName(const std::string& id);
    // Parses the text with the path pinned to the element that holds it.
    int parseText(const std::string& text, const std::string& at, int32_t mode);
    // Steps from an element's start tag over its text; false when it has
    // none (no text or CDATA content before its first child or end tag).
    bool readText(std::string& text, std::string& at);

    void readDocument();
    bool readDeclaration();
    bool readTemplate();
    NameResult readName(std::string& name);
    int readParameters();
    bool readLocation();
    bool readLabel(LabelPlace place, uint32_t& seenKinds, bool& invariantParsed);
    bool readUrgent();
    bool readCommitted();
    bool readInit();
    bool readTransition();
    std::string readSource();
    std::string readTarget();
    std::string readEndpoint(XmlElementTag tag, const char* what);
    // The attribute's value; false when the element does not carry it.
    bool attribute(const char* name, std::string& value);
    bool readInstantiation();
    bool readSystem();

    // An error of the reader's own, without a source position, at the given
    // path (the current one when empty).
    void addStructureError(const std::string& at, const char* format, ...) __attribute__((format(printf, 3, 4)));

    // Frees the libxml2 reader, also when the construction fails part way;
    // declared first, it goes last.
    struct OwnedReader
    {
        xmlTextReaderPtr handle;
        ~OwnedReader();
    };
    OwnedReader reader;
    std::map<std::string, std::string> locations;
    ParserBuilder* builder;
    ErrorCollector* errors;
    bool newSyntax;
    Path path;
};

// Each answers 0 when the document was read through, -1 when libxml2 gives
// no reader or the document cannot be followed; the failure is reported in
// the collector as an error without a source position.
int readXmlFile(const char* fileName, ParserBuilder* builder, ErrorCollector* errors, bool newSyntax);
int readXmlBuffer(const char* buffer, ParserBuilder* builder, ErrorCollector* errors, bool newSyntax);

}  // namespace KLOB
