// The right-hand side of the main window: the device panel with the
// selected device's picture, name and serial number, and the notice with the
// button that hands over to the updater when its firmware is too old; and
// the navigation panel's device list. UI thread.
#pragma once

#include "QvStringEx.h"
#include "QvTndrCoreApi.h"
#include "ZVListBoxWidget.h"
#include "ZVPanelWidget.h"

class QvStringManager;
class ZVImageWidget;
class ZVTextWidget;

class QvDeviceInfoPanel final : public ZVPanelWidget {
public:
    QvDeviceInfoPanel(QvStringManager* strings, u32 id, const ZVRect& rect, const ZVColor& colour, ZVImage* image);
    // Shows one entry, leaving out a row whose value is empty; null does
    // nothing.
    void ShowDevice(const QvTC_DEVICEINFO* information);

private:
    QvStringEx Text(u32 entry) const;

    QvStringManager* strings;
    ZVImageWidget* image;
    ZVTextWidget* nameLabel;
    ZVTextWidget* serialLabel;
    ZVTextWidget* nameText;
    ZVTextWidget* serialText;
};

class QvDevicePanel final : public ZVPanelWidget {
public:
    QvDevicePanel(QvStringManager* strings, u32 id, const ZVRect& rect, const ZVColor& colour, ZVImage* image);
    // Shows the entry and remembers its index.
    void ShowDevice(const QvTC_DEVICEINFO& information);
    u32 GetCurrentDevice() const { return currentDevice; }
    bool IsOldFirmwareShown() const;
    void OnDraw(ZVDrawContext* context) override;

private:
    QvDeviceInfoPanel* infoPanel;
    ZVPanelWidget* oldFirmwarePanel;
    u32 currentDevice = 0;
};

// The navigation panel's list of devices; its rows carry entry indexes.
class QvDeviceListBox final : public ZVListBoxWidget {
public:
    QvDeviceListBox(u32 id, const ZVRect& rect);
};

// The rectangle of a panel's frame: its client rectangle with the right and
// bottom edges moved in by one.
ZVRect QvKxFrameRect(const ZVRect& client);
