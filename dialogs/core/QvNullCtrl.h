// QvNullCtrl: the one shared adapter that answers for every control id a
// dialog has no control for, so that callers never test for absence: queries
// answer nothing, setters kQvErrCtrlNotSupported. It holds no state, so any
// thread may use it; it lives from its first use to the program's exit.
#pragma once

#include "IQvDlgCtrl.h"

class QvNullCtrl final : public IQvDlgCtrl {
public:
    static QvNullCtrl& Shared();

    u32 GetID() const override { return 0xFFFFFFFFu; }
    void* GetCtrlRef() const override { return nullptr; }
    void Enable(bool) override {}
    bool IsEnabled() const override { return false; }
    void Show(bool) override {}
    bool IsVisible() const override { return false; }
    [[nodiscard]] QvResult SetVal(i32 value) override;
    i32 GetVal() override { return 0; }
    void RevertVal(bool) override {}
    [[nodiscard]] QvResult SetText(const char* text) override;
    [[nodiscard]] QvResult GetText(char* buffer, u32& length) override;
    [[nodiscard]] i32 SendMsg(u32 message, i32 a, i32 b, float x, float y, void* p, void* q) override;
    [[nodiscard]] QvResult EnableToolTip(bool enable) override;
    [[nodiscard]] QvResult SetToolTipText(const char* text) override;
    QvResult GetLastError() const override { return kQvOK; }

private:
    QvNullCtrl() = default;
};
