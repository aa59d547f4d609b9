// Shows a few operations of the base library on the console; every line also
// goes through the trace sinks into the demo's daily log in its data folder.
#include "QvDailyLog.h"
#include "QvFilePath.h"
#include "QvFileSystem.h"
#include "QvStringEx.h"
#include "QvTrace.h"

#include <cstdarg>
#include <cstdio>

namespace {

void Show(const char* format, ...) __attribute__((format(printf, 1, 2)));

void Show(const char* format, ...)
{
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    std::fputs(line, stdout);
    _Trace(line, 1);
}

// Opens today's log in "<application support>/Quorvel/Demo".
void OpenDemoLog(QvDailyLog& log)
{
    QvFileSystem* fileSystem = QvFileSystem::GetInstance();
    QvStringEx folder;
    if (QvFailed(fileSystem->GetSpecialDir(QvFileSystem::kApplicationSupport, QvFileSystem::kUserDomain, folder)))
        return;
    QvFilePath::VerifyPathTerminator(folder, true);
    folder += "Quorvel/Demo";
    if (QvSucceeded(fileSystem->CreateDirTree(folder)) && QvSucceeded(log.Open(folder, "Demo")))
        AddTraceSink(&log);
}

}  // namespace

int main()
{
    QvSetConsoleTrace(false);
    QvDailyLog log;
    OpenDemoLog(log);

    const QvStringEx mixed("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
    Show("%s: %u characters, %u bytes\n", static_cast<const char*>(mixed), mixed.LengthChars(),
         mixed.LengthBytes());

    const QvStringEx upper("\xC3\x84" "BC");
    const QvStringEx lower("\xC3\xA4" "bc");
    Show("CompareNoCase(\"%s\", \"%s\") = %d\n", static_cast<const char*>(upper),
         static_cast<const char*>(lower), upper.CompareNoCase(lower));

    const QvStringEx name("Quorvel");
    Show("ToBase64(\"%s\") = %s\n", static_cast<const char*>(name),
         static_cast<const char*>(name.ToBase64()));

    const QvStringEx markup("a<b&c-d");
    Show("XMLEscape(\"%s\") = %s\n", static_cast<const char*>(markup),
         static_cast<const char*>(markup.XMLEscape()));

    const QvStringEx hex("#1A");
    Show("GetHexNum(\"%s\") = %u\n", static_cast<const char*>(hex), hex.GetHexNum());

    if (log.IsOpen())
        std::printf("Trace lines were appended to %s\n", static_cast<const char*>(log.GetPath()));
    RemoveTraceSink(&log);
    return 0;
}
