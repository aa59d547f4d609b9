// The band across the top of the main window: the logo, who is logged in,
// the login, logout and new-user buttons, the progress of the server work in
// hand (text and bar, endlessly animated while its length is unknown) and
// the widgets of a server command request. It reacts only to the
// application events the main window hands it; clicks travel up to the main
// window. UI thread.
#pragma once

#include "QvEvent.h"
#include "ZVListBoxWidget.h"
#include "ZVPanelWidget.h"
#include "ZVStatusBarWidget.h"

class QvStringManager;
class ZVImageWidget;
class ZVPushButtonWidget;
class ZVTextWidget;

// The progress bar: a status bar whose indeterminate state tiles the frames
// of the animation picture across its well, stepping at most every 33 ms.
class QvProgressBar final : public ZVStatusBarWidget {
public:
    QvProgressBar(u32 id, const ZVPoint& position);
    ~QvProgressBar() override;
    QvProgressBar(const QvProgressBar&) = delete;
    QvProgressBar& operator=(const QvProgressBar&) = delete;

    void SetIndeterminate(bool on, bool redraw);
    bool IsIndeterminate() const { return indeterminate; }
    u32 GetFrame() const { return frame; }
    u32 GetFrameCount() const { return frameCount; }
    void OnTimer(u32 nowMs) override;
    void OnDraw(ZVDrawContext* context) override;

private:
    bool indeterminate = false;
    ZVImage* frameImage = nullptr;  // retained
    u32 frameCount = 1;
    u32 frame = 0;
    u32 lastFrameTime = 0;
};

class QvTopPanel final : public ZVPanelWidget {
public:
    // Where the server command's picture, button and description stand.
    static constexpr ZVRect kCommandImageRect{657, 4, 711, 40};
    static constexpr ZVRect kCommandButtonRect{655, 45, 713, 69};
    static constexpr ZVRect kCommandTextRect{350, 55, 650, 74};

    QvTopPanel(QvStringManager* strings, u32 id, const ZVRect& rect, const ZVColor& colour, ZVImage* image);

    void OnQvEvent(const QvEVENT& event);
    // 0 hides the bar, a negative value animates it, any other value fills it.
    void UpdateProgress(i32 percent, const char* text);
    // Null: logged out.
    void SetUser(const char* userName);
    void OnChildWidgetNotify(eNotify notify, ZVWidget* child, void* data) override;

    QvProgressBar* GetProgressBar() const { return progressBar; }

private:
    QvStringEx Text(u32 entry) const;
    void EnableButtons(bool enable);
    void ShowCommand(bool show);

    QvStringManager* strings;
    ZVTextWidget* statusText;
    ZVPushButtonWidget* loginButton;
    ZVPushButtonWidget* logoutButton;
    ZVPushButtonWidget* newUserButton;
    ZVTextWidget* progressText;
    QvProgressBar* progressBar;
    ZVImageWidget* commandImage;
    ZVPushButtonWidget* commandButton;
    ZVTextWidget* commandText;
};

// The navigation panel's list of web links: the row under the mouse is drawn
// in bright red.
class QvWebListBox final : public ZVListBoxWidget {
public:
    QvWebListBox(u32 id, const ZVRect& rect);
    void DrawItem(ZVDrawContext* context, const ZVRect& row, const LISTBOXITEM* item, i32 index) override;

private:
    void SetStandardColors();
};
