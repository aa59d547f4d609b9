/*
 * Builds the texts that open and close a run in the log; both functions are static and only return
 * the text.
 */
#include "QvKxLogFile.h"

#include "QvVersion.h"

#include <string>

QvStringEx QvKxLogFile::Banner(u32 appVersion, std::time_t now, const QvStringEx& systemText)
{
    const std::string rule = std::string(61, '-') + "\n";
    std::tm local{};
    localtime_r(&now, &local);
    // In the C locale the text takes 25 characters and a terminator, which fit in 32 bytes.
    char when[32] = {};
    // asctime_r's form, "Www Mmm dd hh:mm:ss yyyy\n".
    std::strftime(when, sizeof(when), "%a %b %e %H:%M:%S %Y\n", &local);
    char version[QvVersion::kTextSize] = {};
    QvVersion(appVersion).GetVersion(version, 3);
    QvStringEx banner(rule.c_str());
    // when already ends in a newline, so the second rule starts on its own line.
    banner << "- Quorvel Keyward started: " << when << rule.c_str() << "Version: " << version << "\n"
           << systemText << "\n";
    return banner;
}

QvStringEx QvKxLogFile::Trailer()
{
    QvStringEx trailer("Keyward ended.\n");
    trailer << std::string(61, '~').c_str() << "\n\n";
    return trailer;
}
