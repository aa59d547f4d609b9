/*
 * Decides whether a text can be written as an XML name. ASCII characters are judged here by fixed
 * rules, and a name made only of them never reaches expat. Otherwise expat parses a one-element
 * document built from the name, and the start handler reports whether it saw that very name.
 */
#include "QvXMLName.h"

#include <expat.h>

#include <climits>
#include <cstring>
#include <memory>
#include <string>

namespace {

bool IsAsciiNameStart(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
}

bool IsAsciiNameChar(char c)
{
    return IsAsciiNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

struct Probe {
    const char* expected;
    bool matched = false;
};

void OnProbeStart(void* data, const char* name, const char** attributes)
{
    auto* probe = static_cast<Probe*>(data);
    probe->matched = attributes[0] == nullptr && std::strcmp(name, probe->expected) == 0;
}

// expat's tables of name characters outside ASCII are those of its own
// edition of XML, so it is asked directly.
bool ExpatTakesName(const char* name)
{
    const std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)> parser(XML_ParserCreate("UTF-8"),
                                                                              &XML_ParserFree);
    if (!parser)
        return false;
    Probe probe{name};
    XML_SetUserData(parser.get(), &probe);
    XML_SetStartElementHandler(parser.get(), OnProbeStart);
    const std::string document = std::string("<") + name + "/>";
    // XML_Parse takes its length as an int, so a longer document is refused instead of being cut
    // by the cast.
    if (document.size() > size_t(INT_MAX))
        return false;
    return XML_Parse(parser.get(), document.data(), int(document.size()), XML_TRUE) == XML_STATUS_OK &&
           probe.matched;
}

}  // namespace

bool QvIsXMLName(const char* name)
{
    if (name == nullptr || name[0] == '\0')
        return false;
    bool ascii = true;
    for (const char* p = name; *p != '\0'; ++p) {
        // ASCII bytes are checked even in a mixed name, so no space, quote or angle bracket can
        // get into the document given to expat.
        if (static_cast<unsigned char>(*p) >= 0x80)
            ascii = false;
        else if (!(p == name ? IsAsciiNameStart(*p) : IsAsciiNameChar(*p)))
            return false;
    }
    return ascii || ExpatTakesName(name);
}
