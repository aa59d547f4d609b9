// The main window panel and its navigation panel. QvMainGUI is the window's
// dispatcher: it receives every notification of the widgets below it, turns
// button clicks into application commands posted to the shell's queue, opens
// web pages in the user's browser, shows the selected device and hands the
// application events down to its panels. QvNavPanel on the left lists the
// attached devices and the web links. UI thread.
#pragma once

#include "QvKxAppShell.h"
#include "ZVPanelWidget.h"

#include <string>
#include <vector>

class AQvBrowserWindow;
class QvDeviceListBox;
class QvDevicePanel;
class QvStringManager;
class QvTopPanel;
class QvWebListBox;
class ZVPushButtonWidget;

class QvNavPanel final : public ZVPanelWidget {
public:
    // The web links' item ids; device rows carry entry indexes below them.
    static constexpr u32 kHomeLink = 0x80000000u;
    static constexpr u32 kLastLink = 0x80000005u;
    static constexpr i32 kMyDevicesRow = 2;

    QvNavPanel(QvStringManager* strings, IQvKxCore& core, u32 id, const ZVRect& rect, const ZVColor& colour,
               ZVImage* image);

    void OnQvEvent(const QvEVENT& event);
    // Appends the entry's row: the computer's text or the model's name.
    void AddDevice(const QvTC_DEVICEINFO& information);
    void ClearDeviceList();
    void SetDefaultNavSel();
    void OnChildWidgetNotify(eNotify notify, ZVWidget* child, void* data) override;
    void OnDraw(ZVDrawContext* context) override;

    QvDeviceListBox* GetDeviceList() const { return deviceList; }
    QvWebListBox* GetWebList() const { return webList; }
    ZVPushButtonWidget* GetScanButton() const { return scanButton; }

private:
    QvStringEx Text(u32 entry) const;
    void RebuildDeviceList();

    // The device each row shows, as it was listed: a rescan may give its
    // entry index to another device, so the selection follows the device.
    struct ListedDevice {
        u32 deviceId;
        u32 esn;
    };

    QvStringManager* strings;
    IQvKxCore& core;
    QvDeviceListBox* deviceList;
    QvWebListBox* webList;
    ZVPushButtonWidget* scanButton;
    std::vector<ListedDevice> listed;  // one per row of the device list
    bool selectedOnce = false;
    bool loggedIn = false;  // between a completed login and the logout
};

class QvMainGUI final : public ZVPanelWidget, public IQvKxMainView {
public:
    static constexpr ZVRect kRect{0, 0, 715, 520};
    static constexpr u32 kInitialPingInterval = 5;

    explicit QvMainGUI(QvKxAppShell& shell);
    ~QvMainGUI() override;
    QvMainGUI(const QvMainGUI&) = delete;
    QvMainGUI& operator=(const QvMainGUI&) = delete;
    // The shell's maker of its main view.
    static IQvKxMainView* Make(QvKxAppShell& shell);

    ZVWidget* GetWidget() override { return this; }
    void OnQvEvent(const QvEVENT& event) override;
    void OnChildWidgetNotify(eNotify notify, ZVWidget* child, void* data) override;
    // The embedded browser window over the device panel, in the view's
    // overlay; none while the browser unit is not initialised or the view
    // has no overlay. Web pages then show in it instead of the user's browser.
    void CreateBrowser() override;
    AQvBrowserWindow* GetBrowser() const { return browser; }
    // The entry index of the device panel's current device.
    u32 GetCurrentDevice() const;
    // The address of a web link item; "" when none can be made.
    std::string MakeUrl(u32 itemId) const;

    // The clock of the server pings, in seconds (the wall clock by default).
    void SetClock(u32 (*nowSeconds)()) { clock = nowSeconds; }
    QvTopPanel* GetTopPanel() const { return topPanel; }
    QvNavPanel* GetNavPanel() const { return navPanel; }
    QvDevicePanel* GetDevicePanel() const { return devicePanel; }

private:
    void OnSelection(u32 itemId);
    void Post(i32 command);
    // Opens an http or https address in the user's browser; anything else is
    // refused with a trace. An opener that is missing or fails is reported
    // to the user.
    void OpenPage(const std::string& url);
    // In the browser window when there is one, else as OpenPage does.
    void ShowPage(const std::string& url);

    QvKxAppShell& shell;
    IQvKxCore& core;
    QvTopPanel* topPanel;
    QvNavPanel* navPanel;
    QvDevicePanel* devicePanel;
    AQvBrowserWindow* browser = nullptr;
    u32 commandKind = 0;
    u32 commandFlags = 0;
    std::string commandURL;
    u32 pingInterval = kInitialPingInterval;
    u32 lastPing = 0;
    u32 (*clock)();
};
