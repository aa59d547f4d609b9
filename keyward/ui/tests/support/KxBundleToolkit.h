// Helpers the program's window suites share: the toolkit started with the
// built bundle's fonts and pictures, and the awake and launch sequences run
// as main runs them.
#pragma once

#include "QvKxAppDelegate.h"
#include "ZVFontLookup.h"
#include "ZVImageDB.h"
#include "ZVToolkit.h"

#include <gtest/gtest.h>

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
