/*
 * Shows one device in a panel, with its picture, name and serial number, and below them a strip
 * about old firmware when that applies; it also sets the look of the device list. The constructors
 * create the child widgets once at fixed places, and ShowDevice afterwards only changes their
 * contents and visibility. The outer panel's ShowDevice notes the device's index, decides on the
 * strip and hands the information to the inner panel, which chooses wording and sources by whether
 * the device is a computer. Captions come from the string manager; without one they are empty.
 */
#include "QvDevicePanels.h"

#include "DeviceNameTable.h"
#include "QvKxPanelRules.h"
#include "QvKxWidgets.h"
#include "QvStringManager.h"
#include "ZVDrawContext.h"
#include "ZVImageWidget.h"
#include "ZVPushButtonWidget.h"
#include "ZVTextWidget.h"

#include <glib.h>

#include <string>

namespace {

constexpr u32 kGroupDEVP = QvFourCC("DEVP");
constexpr u8 kWordWrap = 0x80;

// A device's own text (a host name) as valid UTF-8.
std::string Valid(const char* text, std::size_t capacity)
{
    // The length is bounded by the field's size because a full field may have no terminating zero:
    // four bytes "ABCD" in a field of four give "ABCD". Invalid bytes are replaced, not dropped.
    gchar* valid = g_utf8_make_valid(text, static_cast<gssize>(strnlen(text, capacity)));
    std::string result(valid);
    g_free(valid);
    return result;
}

// A row whose value is empty (a computer without a system text) shows
// neither its value nor its label.
void ShowRow(ZVTextWidget* label, ZVTextWidget* value)
{
    // Reads the value from the widget itself, so the new text must be set before this is called.
    const char* text = value->GetText();
    const bool filled = text != nullptr && text[0] != '\0';
    label->Show(filled, false);
    value->Show(filled, false);
}

}  // namespace

ZVRect QvKxFrameRect(const ZVRect& client)
{
    // A client area of 0, 0, 500, 120 gives 0, 0, 499, 119, which draws the right and bottom lines
    // one pixel further in.
    return ZVRect{client.left, client.top, client.right - 1, client.bottom - 1};
}

QvDeviceInfoPanel::QvDeviceInfoPanel(QvStringManager* strings, u32 id, const ZVRect& rect, const ZVColor& colour,
                                     ZVImage* background)
    : ZVPanelWidget(id, rect, colour, background), strings(strings)
{
    image = new ZVImageWidget(QvFourCC("DIMG"), ZVRect{20, 20, 84, 84}, nullptr, 1.0f, ZVImageWidget::kUnscaled);
    AddChild(image, false);
    // Text reads the strings member, not the constructor's parameter, which works here because the
    // member is set before the body runs.
    const auto text = [this](u32 textId, const ZVRect& where, const char* content, bool bold) {
        auto* made = new ZVTextWidget(textId, where, content, QvKxFont(bold), 12, kQvKxBlack, kQvKxClear, nullptr);
        AddChild(made, false);
        return made;
    };
    nameLabel = text(QvFourCC("DNML"), ZVRect{100, 20, 250, 37}, Text(QvFourCC("DNAM")), true);
    serialLabel = text(QvFourCC("DESL"), ZVRect{100, 37, 250, 54}, Text(QvFourCC("ESNx")), true);
    // DNAM is this widget's identifier here, while for the label above it is the entry of a
    // string; the two uses are independent.
    nameText = text(QvFourCC("DNAM"), ZVRect{266, 20, 491, 37}, "", false);
    serialText = text(QvFourCC("DESN"), ZVRect{266, 37, 491, 54}, "", false);
}

QvStringEx QvDeviceInfoPanel::Text(u32 entry) const
{
    return strings != nullptr ? strings->GetString(kGroupDEVP, entry, "") : QvStringEx();
}

void QvDeviceInfoPanel::ShowDevice(const QvTC_DEVICEINFO* information)
{
    // Without information the panel keeps showing the previous device.
    if (information == nullptr)
        return;
    const bool computer = information->deviceId == kQvTC_ComputerDeviceId;
    // Set on each call and not just for computers, since the panel may have shown the other kind
    // before.
    nameLabel->SetText(Text(computer ? QvFourCC("CNAM") : QvFourCC("DNAM")), false);
    serialLabel->SetText(Text(computer ? QvFourCC("SERN") : QvFourCC("ESNx")), false);
    image->SetImage(QvKxPicture(DeviceIDToImageID(information->deviceId)), false);
    if (computer) {
        // A computer brings its name and identifying text in the information itself; for other
        // devices the name comes from the table by device id.
        nameText->SetText(Valid(information->name, sizeof(information->name)).c_str(), false);
        serialText->SetText(Valid(information->idText, sizeof(information->idText)).c_str(), false);
    } else {
        nameText->SetText(GetMIDIDeviceName(information->deviceId), false);
        // A blank secure store reads as no serial number, as 0 does.
        const std::string esn = QvKxEsnText(information->esn);
        // The cast gives both branches the same type. The temporary string lives until the whole
        // statement ends, so the pointer is valid during SetText.
        serialText->SetText(esn.empty() ? static_cast<const char*>(Text(QvFourCC("NONE"))) : esn.c_str(), false);
    }
    // Comes after the texts are set, because a row's visibility depends on its new value.
    ShowRow(nameLabel, nameText);
    ShowRow(serialLabel, serialText);
    Redraw();
}

QvDevicePanel::QvDevicePanel(QvStringManager* strings, u32 id, const ZVRect& rect, const ZVColor& colour,
                             ZVImage* image)
    : ZVPanelWidget(id, rect, colour, image)
{
    infoPanel = new QvDeviceInfoPanel(strings, QvFourCC("DINF"), ZVRect{20, 20, 520, 140}, kQvKxClear, nullptr);
    AddChild(infoPanel, false);
    oldFirmwarePanel = new ZVPanelWidget(0, ZVRect{20, 155, 520, 200}, kQvKxClear, nullptr);
    // Hidden until ShowDevice has a device whose firmware counts as old.
    oldFirmwarePanel->Show(false, false);
    AddChild(oldFirmwarePanel, false);
    const QvStringEx caption = strings != nullptr ? strings->GetString(kGroupDEVP, QvFourCC("TDRN"), "") : "";
    oldFirmwarePanel->AddChild(new ZVPushButtonWidget(QvFourCC("TDRN"), ZVRect{380, 7, 500, 31}, QvKxPicture(0x10022),
                                                      caption, QvKxFont(true), 10, kQvKxWhite),
                               false);
    const QvStringEx notice = strings != nullptr ? strings->GetString(kGroupDEVP, QvFourCC("FWUP"), "") : "";
    auto* text =
        new ZVTextWidget(0, ZVRect{70, 0, 380, 45}, notice, QvKxFont(true), 11, kQvKxBlack, kQvKxClear, nullptr);
    // The notice has a box of 310 by 45 between icon and button, so a longer text needs to wrap.
    text->GetCell().SetAlignment(kWordWrap, false);
    oldFirmwarePanel->AddChild(text, false);
    oldFirmwarePanel->AddChild(
        new ZVImageWidget(0, ZVPoint{20, 0}, QvKxPicture(0x10007), 1.0f, ZVImageWidget::kStretched), false);
}

bool QvDevicePanel::IsOldFirmwareShown() const
{
    // The strip's visibility is the only record of this; no separate flag has to be kept in step.
    return oldFirmwarePanel->IsVisible();
}

void QvDevicePanel::ShowDevice(const QvTC_DEVICEINFO& information)
{
    currentDevice = information.index;
    // Decided anew for each device, so going from one with old firmware to one without hides the
    // strip again.
    oldFirmwarePanel->Show(QvKxIsOldFirmware(information.deviceId, information.fwVersion.GetVersion()), true);
    infoPanel->Show(true, true);
    infoPanel->ShowDevice(&information);
    Redraw();
}

void QvDevicePanel::OnDraw(ZVDrawContext* context)
{
    // The base class draws first, so that the frame lies on top of the background.
    ZVPanelWidget::OnDraw(context);
    context->FrameRect(QvKxFrameRect(GetClientRect()), kQvKxFrame, 1);
}

QvDeviceListBox::QvDeviceListBox(u32 id, const ZVRect& rect)
    : ZVListBoxWidget(id, rect, 18, QvKxFont(true), 12, kQvKxListText, kQvKxClear, kQvKxListGround, kQvKxClear,
                      kQvKxSelectedText, kQvKxSelectedGround, kQvKxClear)
{
    SetSelectionBehavior(kSelectSingle);
    SetAutoHideScroll(true);
}
