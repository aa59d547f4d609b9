// Writes the result texts of the result-code table as the language file's
// group RESL, one entry per code, at Version 1.0 so that a hand-written
// language file of a higher Version wins.
#include "QvErrorText.h"

#include <cstdio>
#include <string>

namespace {

std::string Escaped(const char* text)
{
    std::string out;
    for (const char* c = text; *c != '\0'; ++c) {
        switch (*c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += *c; break;
        }
    }
    return out;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("usage: make_results_lang OUT\n", stderr);
        return 2;
    }
    std::FILE* out = std::fopen(argv[1], "w");
    if (out == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    std::fputs("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<QvStringBox Version=\"1.0\">\n"
               "  <QvStringGroup ID=\"RESL\">\n",
               out);
    for (const QvErrorTextRow& row : QvErrorTextRows()) {
        const QvStringEx text = QvErrorToString(static_cast<QvResult>(row.code));
        std::fprintf(out, "    <QvStringEntry ID=\"0x%08X\" eng=\"%s\" />\n", row.code, Escaped(text).c_str());
    }
    std::fputs("  </QvStringGroup>\n</QvStringBox>\n", out);
    return std::fclose(out) == 0 ? 0 : 1;
}
