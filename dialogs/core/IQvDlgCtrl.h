// IQvDlgCtrl: the adapter through which QvDialog drives one control of its
// window, whatever the platform. The platform side (or the control factory
// registered with PzDialog) makes one per control id; the dialog owns it and
// deletes it in OnDestroy. UI thread only.
#pragma once

#include "QvTypes.h"

class IQvDlgCtrl {
public:
    virtual ~IQvDlgCtrl() = default;

    virtual u32 GetID() const = 0;
    // The platform's control.
    virtual void* GetCtrlRef() const = 0;
    virtual void Enable(bool enable) = 0;
    virtual bool IsEnabled() const = 0;
    virtual void Show(bool show) = 0;
    virtual bool IsVisible() const = 0;
    [[nodiscard]] virtual QvResult SetVal(i32 value) = 0;
    virtual i32 GetVal() = 0;
    // Gives the value back to what it was before the user changed it.
    virtual void RevertVal(bool revert) = 0;
    // UTF-8.
    [[nodiscard]] virtual QvResult SetText(const char* text) = 0;
    // length: in, the buffer's size; out, the text's length.
    [[nodiscard]] virtual QvResult GetText(char* buffer, u32& length) = 0;
    // An operation particular to the control's kind (QvDlgCtrlMessages.h).
    // 0 on success, -1 with the failure kept for GetLastError, or the number
    // the message asks for. A message the control does not know keeps
    // kQvErrCtrlNotSupported and answers -1.
    [[nodiscard]] virtual i32 SendMsg(u32 message, i32 a, i32 b, float x, float y, void* p, void* q) = 0;
    [[nodiscard]] virtual QvResult EnableToolTip(bool enable) = 0;
    [[nodiscard]] virtual QvResult SetToolTipText(const char* text) = 0;
    // The failure of the last SendMsg that answered -1.
    virtual QvResult GetLastError() const = 0;
};
