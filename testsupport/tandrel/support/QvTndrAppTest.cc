/*
 * Gives each updater test a world of its own: the constructor builds a bundle in the private home,
 * opens it and points theApp at the test's app, StartUp runs an app with arguments, and the
 * destructor undoes the process-wide parts.
 */
#include "QvTndrAppTest.h"

#include "QvClock.h"
#include "QvExternalAppPool.h"

#include <strings.h>

#include <algorithm>
#include <filesystem>

QvTndrAppTest::QvTndrAppTest()
{
    QvClock::PinCalendarTime(kPinnedTime);
    // copy_file creates no folders, so Contents and Resources must exist before the two copies.
    std::filesystem::create_directories(BundlePath() + "/Contents/Resources");
    std::filesystem::copy_file(QV_TANDREL_TEST_DATA_DIR "/Info.plist", BundlePath() + "/Contents/Info.plist");
    std::filesystem::copy_file(QV_TANDREL_BUILTIN_LIST, BuiltInListPath());
    bundle = QvBundle::Open(BundlePath().c_str());
    theApp = &app;
}

QvTndrAppTest::~QvTndrAppTest()
{
    app.ExitInstance();
    QvExternalAppPool::ResetInstanceForTest();
    theApp = nullptr;
    QvClock::PinCalendarTime(0);
}

QvResult QvTndrAppTest::StartUp(QvTndrTestApp& application, std::vector<std::string> arguments)
{
    // One registry per run, as in a process of its own.
    QvExternalAppPool::ResetInstanceForTest();
    const bool namesASource = std::any_of(arguments.begin(), arguments.end(), [](const std::string& argument) {
        const char* key = argument.c_str() + 1;
        return (argument[0] == '-' || argument[0] == '/') &&
               (strncasecmp(key, "http=", 5) == 0 || strncasecmp(key, "localxml=", 9) == 0);
    });
    if (!namesASource)
        arguments.push_back(LocalListArgument());
    arguments.insert(arguments.begin(), BundlePath() + "/Contents/MacOS/tandrel");
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    // Pointers are taken after the last insertion, as inserting can move the strings; argc leaves
    // out this closing null.
    argv.push_back(nullptr);
    return application.StartUp(static_cast<int>(arguments.size()), argv.data(), *bundle);
}
