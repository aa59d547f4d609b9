// A recording core and recording windows for the shell's suites: every call
// the shell makes is written to one log in order, as "Name(args)".
#pragma once

#include "IQvKxShellUi.h"
#include "QvKxCore.h"

#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <vector>

// A command line and the options the core must get from it.
struct KxCommandLineCase {
    const char* name;
    std::vector<std::string> arguments;
    std::string tolvex;
    std::string http;
    std::string group;
    u32 flags;
};

// The log is public and KxFakeUi writes to it by reference, so core calls and dialogs interleave
// in one sequence. The count, name, device and address queries leave no entry, so a test can
// compare the whole log however often they are called.
class KxFakeCore final : public IQvKxCore {
public:
    QvResult Init(const char* appName, u32, u32 appId, const QvTC_OPTIONS& options) override
    {
        Note("Init(" + std::string(appName) + "," + Hex(appId) + ")");
        // This copy still points at the caller's group text. The strings below hold their own
        // copies for checks after Init returns, with a null groupName kept as empty text.
        given = options;
        tolvexHost = options.tolvexHost;
        httpHost = options.httpHost;
        groupName = options.groupName != nullptr ? options.groupName : "";
        defaultList = options.defaultListPath;
        // The hook runs after the options are stored and before the result is returned, so a test
        // can act while the caller is still inside Init.
        if (onInit)
            onInit(options);
        return 0;
    }
    QvResult Terminate() override
    {
        Note("Terminate()");
        return 0;
    }
    void Login(const char* userName, const char* password, bool remember) override
    {
        // Both texts must be non-null. A call with "ann", "pw" and true is logged as
        // "Login(ann,pw,1)".
        Note(std::string("Login(") + userName + "," + password + "," + (remember ? "1" : "0") + ")");
    }
    void Logout() override { Note("Logout()"); }
    void ScanDevices(bool flag) override { Note(flag ? "Scan(1)" : "Scan(0)"); }
    u32 GetUserGroupCount() override { return static_cast<u32>(groups.size()); }
    void GetUserGroupName(u32 index, char* buffer, u32 length) override
    {
        // An index past the end gives "Public" instead of failing: with the one group "Beta",
        // index 0 gives "Beta" and index 1 "Public".
        QvTC_CopyText(index < groups.size() ? groups[index].c_str() : "Public", buffer, length);
    }
    u32 SetGroup(u32 index) override
    {
        Note("SetGroup(" + std::to_string(index) + ")");
        return index;
    }
    QvResult DownloadReleases(const char* group, u32) override
    {
        Note(std::string("Download(") + group + ")");
        return 0;
    }

    u32 GetDeviceCount() override { return static_cast<u32>(devices.size()); }
    bool GetDeviceInfo(u32 index, QvTC_DEVICEINFO& info) override
    {
        // Unreadable entries still count in GetDeviceCount, so a caller walking the indexes can
        // meet a failure between two good entries. On failure info is left untouched.
        if (index >= devices.size() || unreadable.count(index) != 0)
            return false;
        info = devices[index];
        return true;
    }
    void PingServer(u32 esn, const char* text) override { Note("Ping(" + std::to_string(esn) + "," + text + ")"); }
    void GetTandrelURL(u32 deviceIndex, const char* page, u32, u32, const char*, char* buffer, u32 length) override
    {
        // Only the page and the entry show in the result; page "devices" with index 2 ends in
        // "page=devices&entry=2".
        const std::string url =
            "https://www.quorvel.invalid/dispatch?page=" + std::string(page) + "&entry=" + std::to_string(deviceIndex);
        QvTC_CopyText(url.c_str(), buffer, length);
    }

    static std::string Hex(u32 value)
    {
        char text[16];
        std::snprintf(text, sizeof(text), "%08x", value);
        return text;
    }
    void Note(const std::string& call) { calls.push_back(call); }

    std::vector<std::string> calls;
    std::vector<std::string> groups;
    std::vector<QvTC_DEVICEINFO> devices;  // entry n at index n
    std::set<u32> unreadable;              // entries whose information cannot be read
    std::function<void(const QvTC_OPTIONS&)> onInit;
    QvTC_OPTIONS given;
    std::string tolvexHost, httpHost, groupName, defaultList;
};

class KxFakeUi final : public IQvKxShellUi {
public:
    // Keeps a reference, not a copy, so the vector's owner must outlive this object.
    explicit KxFakeUi(std::vector<std::string>& calls) : calls(calls) {}
    void MessageBox(const QvStringEx& title, const QvStringEx& text, i32 icon) override
    {
        calls.push_back("Box(" + std::to_string(icon) + "," + std::string(title) + "," + std::string(text) + ")");
        // Runs after the box is logged, so whatever the hook causes stands behind the box in the
        // log.
        if (onBox)
            onBox();
    }
    i32 RunLogin(QvKxLoginAnswer& answer) override
    {
        calls.push_back("LoginDialog()");
        // The answer is filled for this result only; with the default loginResult the caller's
        // struct stays as it was.
        if (loginResult == 0x5001)
            answer = login;
        return loginResult;
    }
    i32 RunGroups(const std::vector<std::string>& names, i32& index) override
    {
        std::string joined;
        // The comma goes in only once there is text before it: "Beta" and "Dealers" give
        // "GroupsDialog(Beta,Dealers)", no names give "GroupsDialog()".
        for (const std::string& name : names)
            joined += (joined.empty() ? "" : ",") + name;
        calls.push_back("GroupsDialog(" + joined + ")");
        // groupChoice is handed over without a check against names, so a test can also answer with
        // an index outside the list.
        if (groupsResult == 0x5001)
            index = groupChoice;
        return groupsResult;
    }
    void RunAbout(QvKxAppShell&) override { calls.push_back("About()"); }
    QvResult OpenFolder(const QvStringEx& path) override
    {
        calls.push_back("Open(" + std::string(path) + ")");
        return openResult;
    }

    std::vector<std::string>& calls;
    std::function<void()> onBox;
    i32 loginResult = 0x5002;
    QvKxLoginAnswer login;
    i32 groupsResult = 0x5002;
    i32 groupChoice = 0;
    QvResult openResult = kQvOK;
};
