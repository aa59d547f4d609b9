// Shows a few operations of the base library's string on the console.
#include "QvStringEx.h"

#include <cstdio>

int main()
{
    const QvStringEx mixed("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
    std::printf("%s: %u characters, %u bytes\n", static_cast<const char*>(mixed), mixed.LengthChars(),
                mixed.LengthBytes());

    const QvStringEx upper("\xC3\x84" "BC");
    const QvStringEx lower("\xC3\xA4" "bc");
    std::printf("CompareNoCase(\"%s\", \"%s\") = %d\n", static_cast<const char*>(upper),
                static_cast<const char*>(lower), upper.CompareNoCase(lower));

    const QvStringEx name("Quorvel");
    std::printf("ToBase64(\"%s\") = %s\n", static_cast<const char*>(name),
                static_cast<const char*>(name.ToBase64()));

    const QvStringEx markup("a<b&c-d");
    std::printf("XMLEscape(\"%s\") = %s\n", static_cast<const char*>(markup),
                static_cast<const char*>(markup.XMLEscape()));

    const QvStringEx hex("#1A");
    std::printf("GetHexNum(\"%s\") = %u\n", static_cast<const char*>(hex), hex.GetHexNum());
    return 0;
}
