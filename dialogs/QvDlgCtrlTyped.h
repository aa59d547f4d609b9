// The typed wrappers: QvDlgCtrl_Mac under the name of the control kind each
// serves, so that a dialog's members say what they wrap. Each uses the
// operations of its kind (listed) besides the ones of every control. The
// popup menu (QvDlgCtrl_PopupMenu.h) and the list view add their own.
// Owned by a dialog or a caller's stack. UI thread.
#pragma once

#include "QvDlgCtrl_Mac.h"

// QvCommandButton: SetTitle, GetTitle, SetDefault.
class QvDlgCtrl_Button final : public QvDlgCtrl_Mac {};

// GtkCheckButton: SetCheck, GetCheck, SetTitle, GetTitle.
class QvDlgCtrl_CheckBox final : public QvDlgCtrl_Mac {};

// GtkEntry or a "QvTX" pane: SetText, GetText, SetReadOnly, SetDigitsOnly,
// SetMaxLength.
class QvDlgCtrl_Edit final : public QvDlgCtrl_Mac {};

// GtkProgressBar: SetValue, GetValue, SetRange, GetRange.
class QvDlgCtrl_Progress final : public QvDlgCtrl_Mac {};

// A radio group: SetValue, GetValue (1-based button, 0 none).
class QvDlgCtrl_Radio final : public QvDlgCtrl_Mac {};

// GtkImage or a "QvIM" pane: SetIcon, SetPNGImage, GetImageSize.
class QvDlgCtrl_StaticImage final : public QvDlgCtrl_Mac {};

// GtkLabel: SetText, GetText.
class QvDlgCtrl_StaticText final : public QvDlgCtrl_Mac {};

// GtkNotebook: SetValue, GetValue, SetMaximum, GetMaximum, GetSubControl.
class QvDlgCtrl_TabDlg final : public QvDlgCtrl_Mac {};
