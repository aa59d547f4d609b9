/*
 * Shows the login state, the progress of server work and a server command's request, driven by the
 * events passed to QvTopPanel::OnQvEvent. Login and download events go through UpdateProgress,
 * which switches QvProgressBar between hidden, filled and animated, and they lock the buttons
 * while the work runs. Only the hiding of a clicked command is handled here; other clicks just
 * travel up. QvWebListBox stands apart and recolours the row under the mouse while it is drawn.
 */
#include "QvTopPanel.h"

#include "QvKxPanelRules.h"
#include "QvKxWidgets.h"
#include "QvStringManager.h"
#include "QvTndrCoreApi.h"
#include "ZVDrawContext.h"
#include "ZVImage.h"
#include "ZVImageDB.h"
#include "ZVImageWidget.h"
#include "ZVPushButtonWidget.h"
#include "ZVTextWidget.h"

namespace {

constexpr u32 kGroupTOPP = QvFourCC("TOPP");
constexpr u8 kWordWrap = 0x80;
constexpr i32 kLoginStarted = 1;
constexpr i32 kDownloadProgress = 2;

}  // namespace

QvProgressBar::QvProgressBar(u32 id, const ZVPoint& position)
    : ZVStatusBarWidget(id, position, QvKxPicture(0x10005), ZVRect{1, 1, 301, 17}, QvKxPicture(0x10004))
{
    SetValRange(0, 100, false);
    frameImage = QvKxPicture(0x10006);
    // Held for the life of the bar, and released in the destructor under the same null test.
    if (frameImage != nullptr) {
        frameImage->Retain();
        // At least one frame is counted, so frame 0 stays valid for a picture that reports none.
        frameCount = frameImage->GetIndexedImageCount() > 0 ? frameImage->GetIndexedImageCount() : 1;
    }
}

QvProgressBar::~QvProgressBar()
{
    if (frameImage != nullptr)
        frameImage->Release();
}

void QvProgressBar::SetIndeterminate(bool on, bool redraw)
{
    // UpdateProgress calls this for every progress report, so an unchanged state must cost neither
    // a redraw nor a change to the timer. The frame is kept, and a later animation goes on from
    // it.
    if (on == indeterminate)
        return;
    indeterminate = on;
    SetAttr(kAttrTimer, on);
    if (redraw)
        Redraw();
}

void QvProgressBar::OnTimer(u32 nowMs)
{
    // The time is stored only on a step, so short ticks add up: after a step at 1000, ticks at
    // 1010, 1020 and 1030 do nothing and one at 1040 steps.
    const QvKxAnimationStep step = QvKxNextFrame(frame, frameCount, nowMs, lastFrameTime);
    if (step.stepped) {
        frame = step.frame;
        Redraw();
        lastFrameTime = nowMs;
    }
    ZVWidget::OnTimer(nowMs);
}

void QvProgressBar::OnDraw(ZVDrawContext* context)
{
    if (!indeterminate) {
        ZVStatusBarWidget::OnDraw(context);
        return;
    }
    const ZVColor background = GetBgColor();
    if (background.alpha != 0)
        context->FillRect(GetClientRect(), background);
    if (ZVImage* image = GetImage())
        context->DrawImage(image, ZVPoint{0, 0}, GetImageIndex(), 1.0f);
    if (frameImage == nullptr)
        return;
    const ZVRect well = GetWellRect();
    // A width of 0 has to stop here, before the division below. Both early returns also come
    // before the clip is pushed, so every push meets its pop.
    const i32 tileWidth = static_cast<i32>(frameImage->GetIndexedImgWidth());
    if (tileWidth <= 0)
        return;
    context->PushClipRect(well);
    // Rounded up by one tile to leave no gap: a well 300 wide with tiles of 32 gets 10, covering
    // 320, and the clip cuts off the rest.
    const i32 tiles = well.Width() / tileWidth + 1;
    for (i32 i = 0; i < tiles; ++i)
        context->DrawImage(frameImage, ZVPoint{well.left + i * tileWidth, well.top}, static_cast<i32>(frame), 1.0f);
    context->PopClip();
}

QvTopPanel::QvTopPanel(QvStringManager* strings, u32 id, const ZVRect& rect, const ZVColor& colour, ZVImage* image)
    : ZVPanelWidget(id, rect, colour, image), strings(strings)
{
    AddChild(new ZVImageWidget(0, ZVRect{2, 2, 73, 73}, QvKxPicture(0x10001), 1.0f, ZVImageWidget::kStretched), false);
    statusText = new ZVTextWidget(QvFourCC("STAT"), ZVRect{120, 15, 420, 35}, Text(QvFourCC("LOGP")), QvKxFont(false),
                                  12, kQvKxWhite, kQvKxClear, nullptr);
    AddChild(statusText, false);
    const auto button = [this](u32 buttonId, const ZVRect& where, u32 entry, bool bold, u32 size) {
        auto* made = new ZVPushButtonWidget(buttonId, where, QvKxPicture(0x10023), Text(entry), QvKxFont(bold), size,
                                            kQvKxWhite);
        AddChild(made, false);
        return made;
    };
    loginButton = button(QvFourCC("LOGN"), ZVRect{120, 35, 200, 59}, QvFourCC("LOGN"), true, 10);
    loginButton->SetAttr(kAttrFocusable, false);
    // Logout stands in the same place as login, so just one of them may be visible; SetUser swaps
    // them.
    logoutButton = button(QvFourCC("LOGO"), ZVRect{120, 35, 200, 59}, QvFourCC("LOGO"), true, 10);
    logoutButton->Show(false, false);
    newUserButton = button(QvFourCC("NUSR"), ZVRect{215, 35, 295, 59}, QvFourCC("NEWU"), true, 10);
    progressText = new ZVTextWidget(QvFourCC("STAT"), ZVRect{350, 15, 650, 35}, "", QvKxFont(true), 11, kQvKxWhite,
                                    kQvKxClear, nullptr);
    AddChild(progressText, false);
    progressBar = new QvProgressBar(QvFourCC("PROG"), ZVPoint{350, 35});
    progressBar->Show(false, false);
    AddChild(progressBar, false);
    commandImage = new ZVImageWidget(0, kCommandImageRect, QvKxPicture(0x10003), 1.0f, ZVImageWidget::kStretched);
    commandImage->Show(false, false);
    AddChild(commandImage, false);
    // This caption and the description below are replaced by the event's texts before ShowCommand
    // makes them visible.
    commandButton = new ZVPushButtonWidget(QvFourCC("SCMD"), kCommandButtonRect, QvKxPicture(0x10023), "Push this",
                                           QvKxFont(false), 10, kQvKxWhite);
    commandButton->Show(false, false);
    AddChild(commandButton, false);
    commandText = new ZVTextWidget(0, kCommandTextRect, "This is a description of the server command!", QvKxFont(false),
                                   10, kQvKxWhite, kQvKxClear, nullptr);
    commandText->GetCell().SetAlignment(kWordWrap, false);
    commandText->Show(false, false);
    AddChild(commandText, false);
}

QvStringEx QvTopPanel::Text(u32 entry) const
{
    return strings != nullptr ? strings->GetString(kGroupTOPP, entry, "") : QvStringEx();
}

void QvTopPanel::UpdateProgress(i32 percent, const char* text)
{
    // -1 shows the animation, 40 fills the bar to 40 and 0 hides it. The text is set in all three
    // cases, so ending the display takes an empty text as well.
    progressBar->Show(percent != 0, true);
    if (percent < 0) {
        progressBar->SetIndeterminate(true, true);
    } else {
        // Runs for 0 too, so the animation timer also stops when the bar is hidden.
        progressBar->SetIndeterminate(false, true);
        progressBar->SetVal(percent, true, false);
    }
    progressText->SetText(text, true);
}

void QvTopPanel::SetUser(const char* userName)
{
    if (userName == nullptr) {
        statusText->SetText(Text(QvFourCC("LOGP")), true);
    } else {
        const QvStringEx welcome =
            strings != nullptr ? strings->GetStringAndFormat(kGroupTOPP, QvFourCC("WELC"), {QvStringEx(userName)}, "")
                               : QvStringEx();
        statusText->SetText(welcome, true);
    }
    const bool loggedIn = userName != nullptr;
    loginButton->Show(!loggedIn, true);
    newUserButton->Show(!loggedIn, true);
    logoutButton->Show(loggedIn, true);
}

// The hidden button is switched as well, so it is in the right state when SetUser brings it into
// view.
void QvTopPanel::EnableButtons(bool enable)
{
    loginButton->Enable(enable, true);
    logoutButton->Enable(enable, true);
    newUserButton->Enable(enable, true);
}

void QvTopPanel::ShowCommand(bool show)
{
    commandImage->Show(show, true);
    commandButton->Show(show, true);
    commandText->Show(show, true);
}

void QvTopPanel::OnQvEvent(const QvEVENT& event)
{
    switch (event.id) {
    case kQvTC_EventReleaseDownload:
        // Progress reports leave the buttons as the start of the download set them. Any result
        // other than progress or start, failures included, ends the display and frees them.
        if (event.a1 == kDownloadProgress) {
            UpdateProgress(event.a2, Text(QvFourCC("CSVR")));
        } else if (event.a1 == kQvTC_Started) {
            UpdateProgress(-1, Text(QvFourCC("CSVR")));
            EnableButtons(false);
        } else {
            UpdateProgress(0, "");
            EnableButtons(true);
        }
        break;
    case kQvTC_EventLogin:
        if (event.a1 == kLoginStarted) {
            UpdateProgress(-1, Text(QvFourCC("LSVR")));
            EnableButtons(false);
        } else {
            UpdateProgress(0, "");
            // A failed login, or one without a name, leaves the user display as it was, and the
            // buttons come back for another try.
            if (event.a1 >= 0 && event.s1 != nullptr)
                SetUser(*event.s1);
            EnableButtons(true);
        }
        break;
    case kQvTC_EventLogout: SetUser(nullptr); break;
    case kQvTC_EventServerCommand:
        commandButton->GetCaption().SetText(event.s2 != nullptr ? static_cast<const char*>(*event.s2) : "", true);
        commandText->SetText(event.s3 != nullptr ? static_cast<const char*>(*event.s3) : "", true);
        ShowCommand(true);
        break;
    default: break;
    }
}

void QvTopPanel::OnChildWidgetNotify(eNotify notify, ZVWidget* child, void* data)
{
    // The click goes up first, so the main window acts on the command before its widgets
    // disappear.
    ZVPanelWidget::OnChildWidgetNotify(notify, child, data);
    if (notify == kNotifyClick && child != nullptr && child->GetID() == QvFourCC("SCMD"))
        ShowCommand(false);
}

QvWebListBox::QvWebListBox(u32 id, const ZVRect& rect)
    : ZVListBoxWidget(id, rect, 18, QvKxFont(true), 12, kQvKxListText, kQvKxClear, kQvKxListGround, kQvKxClear,
                      kQvKxSelectedText, kQvKxSelectedGround, kQvKxClear)
{
    SetAutoHideScroll(true);
}

// Must repeat the colours given to the constructor, or the list would change its look after the
// first hovered row is drawn.
void QvWebListBox::SetStandardColors()
{
    SetColors(kQvKxListText, kQvKxClear, kQvKxListGround, kQvKxClear, kQvKxSelectedText, kQvKxSelectedGround,
              kQvKxClear, false);
}

void QvWebListBox::DrawItem(ZVDrawContext* context, const ZVRect& row, const LISTBOXITEM* item, i32 index)
{
    // A negative index is drawn normally even if it equals the hover row.
    if (index != GetHoverRow() || index < 0) {
        ZVListBoxWidget::DrawItem(context, row, item, index);
        return;
    }
    SetColors(kQvKxHoverText, kQvKxClear, kQvKxListGround, kQvKxClear, kQvKxSelectedText, kQvKxSelectedGround,
              kQvKxClear, false);
    ZVListBoxWidget::DrawItem(context, row, item, index);
    // The colours belong to the whole list, so they are put back at once; otherwise the rows drawn
    // next would look hovered too.
    SetStandardColors();
}
