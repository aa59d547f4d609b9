// QvDlgCtrl_Mac: the wrapper that holds every operation of every control
// kind. Attach learns the control's kind (QvClassifyControl) and does the
// kind's set-up; each operation acts on the kinds it names and answers
// kQvErrNotAttached without a control. The typed wrappers derive from it
// and show the subset of their kind. Setters change the control inside a
// QvControlChangeGuard, so no program change reaches the dialog as the
// user's. Owned by a dialog (or a caller's stack for one call). UI thread.
//
// Texts are UTF-8 both ways, without a length limit. Popup positions and
// radio buttons count from 1; 0 is no selection.
#pragma once

#include "QvArray.h"
#include "QvControlKind.h"
#include "QvDlgCtrl.h"
#include "QvPlatformEvent.h"
#include "QvStringEx.h"
#include "QvTypes.h"

#include <gtk/gtk.h>

class QvLVItemOstrap;

class QvDlgCtrl_Mac : public QvDlgCtrl {
public:
    QvDlgCtrl_Mac() = default;
    ~QvDlgCtrl_Mac() override;

    void Attach(GtkWidget* control) override;
    void Detach() override;

    // The first wrapper attached to control; null when none is.
    static QvDlgCtrl_Mac* FirstAttached(GtkWidget* control);

    // kOther when unattached.
    QvControlKind GetKind() const { return kind; }

    // Every kind. Hiding the control that has the window's focus clears the
    // focus.
    [[nodiscard]] virtual QvResult Enable(bool enable);
    virtual bool IsEnabled() const;
    [[nodiscard]] virtual QvResult Show(bool show);
    virtual bool IsVisible() const;
    [[nodiscard]] virtual QvResult SetFocus();

    // Static texts, edit fields (a password field too) and "QvTX" panes.
    [[nodiscard]] virtual QvResult SetText(const QvStringEx& text);
    // text is "" first; kQvErrCtrlRead when the control has no text.
    [[nodiscard]] virtual QvResult GetText(QvStringEx& text) const;

    // Images: GtkImage and "QvIM" panes. name is a plain file name of the
    // dialog bundle's Resources, without ".png".
    [[nodiscard]] virtual QvResult SetPNGImage(const QvStringEx& name);
    [[nodiscard]] virtual QvResult SetIcon(u32 type);
    [[nodiscard]] virtual QvResult GetImageSize(i32& width, i32& height) const;

    // Popup menus. Appending leaves the value as it was.
    [[nodiscard]] virtual QvResult AppendMenuItem(const QvStringEx& text);
    // The selected item stays selected; deleting it leaves none.
    [[nodiscard]] virtual QvResult DeleteMenuItem(u32 position);
    [[nodiscard]] virtual QvResult DeleteAllMenuItems();

    // Edit fields: one key filter, the last of these two wins. The length
    // counts UTF-8 bytes.
    [[nodiscard]] virtual QvResult SetDigitsOnly(bool on);
    [[nodiscard]] virtual QvResult SetMaxLength(u32 length);
    [[nodiscard]] virtual QvResult SetReadOnly(bool on);

    // Buttons and check boxes.
    [[nodiscard]] virtual QvResult SetTitle(const QvStringEx& title);
    [[nodiscard]] virtual QvResult GetTitle(QvStringEx& title) const;
    // true: the window's default button; false clears the window's default
    // only when it is this button.
    [[nodiscard]] virtual QvResult SetDefault(bool on);
    [[nodiscard]] virtual QvResult SetCheck(bool on);
    [[nodiscard]] virtual QvResult GetCheck(bool& on) const;

    // Values of popups, radio groups, progress bars (a negative value
    // pulses until a value >= 0), sliders, little arrows and tab controls.
    // Unattached: the value reads 0 (a popup's is left as it was) and the
    // range -1 and -1.
    [[nodiscard]] virtual QvResult SetValue(i32 value);
    [[nodiscard]] virtual QvResult GetValue(i32& value) const;
    [[nodiscard]] virtual QvResult SetRange(i32 minimum, i32 maximum);
    [[nodiscard]] virtual QvResult GetRange(i32& minimum, i32& maximum) const;

    // Tab controls: the pane of tab n is the control {"7PAN", n}.
    // Limits the tabs shown to count; the first call saves the labels.
    [[nodiscard]] virtual QvResult SetMaximum(u32 count);
    [[nodiscard]] virtual QvResult GetMaximum(u32& count) const;
    // The control {"7PN0" + tab, id} of the window; null when none.
    virtual GtkWidget* GetSubControl(u32 tab, u32 id) const;

    // List views (GtkTreeView), in QvDlgCtrlListView.cc.
    [[nodiscard]] virtual QvResult AddListColumn(u32 position, const QvStringEx& title, u32 iconType, u32 propertyId,
                                                 u32 widthPercent, u32 flags);
    virtual u32 GetListColumnCount() const;
    [[nodiscard]] virtual QvResult AddListRow(const QvLVItemOstrap& item);
    // Adds the row only when it can show now (top level, or under an open
    // container).
    [[nodiscard]] virtual QvResult AddListRowChecked(const QvLVItemOstrap& item);
    [[nodiscard]] virtual QvResult RemoveListRow(const QvLVItemOstrap& item);
    [[nodiscard]] virtual QvResult RemoveAllListRows();
    [[nodiscard]] virtual QvResult UpdateListRow(const QvLVItemOstrap& item);
    // The ids of the selected rows, in the view's order.
    [[nodiscard]] virtual QvResult GetListSelection(QvArray<u32>& ids) const;
    // item null with select false: clears the selection.
    [[nodiscard]] virtual QvResult SetListSelection(const QvLVItemOstrap* item, bool select);
    [[nodiscard]] virtual QvResult OpenListContainer(const QvLVItemOstrap& item, bool open);

    // Every control hit on the control, from the layer's control-hit path,
    // before the dialog handles it.
    virtual void OnControlEvent(const QvPlatformEvent& event);

private:
    // The list view's part of Attach and Detach (QvDlgCtrlListView.cc).
    void AttachListView();
    void DetachListView();
    // Per-kind set-up and its undoing.
    void AttachUserPane(bool firstWrapper);
    void DetachUserPane(GtkWidget* pane, bool lastWrapper);
    // Images (QvDlgCtrlImages.cc).
    void AttachImagePane();
    static void ReleaseImage(GtkWidget* control);
    void StopPulsing();
    GtkWidget* FindWindowControl(u32 signature, u32 id) const;
    GtkWidget* TabPane(u32 tab) const;

    QvControlKind kind = QvControlKind::kOther;
    QvArray<QvStringEx> savedTabLabels{8, 8};  // filled by the first SetMaximum
    bool tabLabelsSaved = false;
    guint pulseTimer = 0;    // a progress bar pulsing
    bool multiLine = false;  // shares the "QvTX" pane's text pane
};
