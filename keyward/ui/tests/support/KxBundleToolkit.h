// Helpers the program's window suites share: the toolkit started with the
// built bundle's fonts and pictures, the awake and launch sequences run as
// main runs them, and device entries as the core hands them out.
#pragma once

#include "QvKxAppDelegate.h"
#include "QvTndrCoreApi.h"
#include "ZVFontLookup.h"
#include "ZVImageDB.h"
#include "ZVToolkit.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

inline constexpr const char* kKxResources = QV_KEYWARD_BUNDLE "/Contents/Resources/";

// ZVInit with the bundle's fonts and "App.imb"; the caller ends it with ZVTerminate.
inline void KxStartToolkit()
{
    ZVInit(nullptr, 1);
    EXPECT_TRUE(ZVLoadFontFile((std::string(kKxResources) + "fonts.conf").c_str()));
    ZVImageDB::GetInstance()->AddImageBundle((std::string(kKxResources) + "App.imb").c_str());
}

// AwakeFromNib, then the launch sequence with the arguments after the
// program's path; answers the launch's result.
inline QvResult KxLaunch(AppDelegate& delegate, const QvBundle& bundle, std::vector<std::string> arguments,
                         IQvKxCore& core, IQvKxShellUi& ui, QvKxMainViewMaker makeView)
{
    arguments.insert(arguments.begin(), std::string(QV_KEYWARD_BUNDLE) + "/Contents/MacOS/keyward");
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::string problem;
    EXPECT_TRUE(delegate.AwakeFromNib(bundle, problem)) << problem;
    return delegate.ApplicationDidFinishLaunching(static_cast<int>(arguments.size()), argv.data(), bundle, core, ui,
                                                  makeView);
}

inline QvTC_DEVICEINFO KxEntry(u32 index, u32 deviceId, u32 esn, u32 version, const char* name = "",
                               const char* idText = "")
{
    QvTC_DEVICEINFO entry{};
    entry.index = index;
    entry.deviceId = deviceId;
    entry.esn = esn;
    entry.fwVersion = QvVersion(version);
    std::snprintf(entry.name, sizeof(entry.name), "%s", name);
    std::snprintf(entry.idText, sizeof(entry.idText), "%s", idText);
    return entry;
}
