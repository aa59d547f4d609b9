/*
 * Keeps a short text on screen while the caller is busy with a long operation. OnInit takes the
 * single record and binds the label, and OnDestroy gives both up. DoModeless and SetText pump
 * events themselves, because the waiting caller is not back in the main loop to draw the window.
 */
#include "QvDialog_Wait.h"

namespace {

// UI thread only.
const QvDialog_Wait* recorded = nullptr;

}  // namespace

QvDialog_Wait::QvDialog_Wait(const QvStringEx& text, GtkWindow* parent)
    : QvOstrapDialog(nullptr, "Wait", kSignature, parent), text(text)
{
}

QvDialog_Wait::~QvDialog_Wait()
{
    // A dialog that never took the record must leave the other one's pointer alone.
    if (recorded == this)
        recorded = nullptr;
}

const QvDialog_Wait* QvDialog_Wait::Recorded()
{
    return recorded;
}

i32 QvDialog_Wait::DoModal(bool /*center*/)
{
    return kQvErrNotImplemented;
}

QvResult QvDialog_Wait::DoModeless(bool center)
{
    const QvResult result = QvOstrapDialog::DoModeless(center);
    static_cast<void>(PumpEvents());
    return result;
}

bool QvDialog_Wait::OnInit()
{
    if (recorded != nullptr)
        return false;
    recorded = this;
    static_cast<void>(SetTitle(""));
    label.Attach(GetControl(kText));
    static_cast<void>(label.SetText(text));
    return true;
}

void QvDialog_Wait::OnDestroy()
{
    recorded = nullptr;
    label.Detach();
}

void QvDialog_Wait::SetText(const QvStringEx& newText)
{
    text = newText;
    static_cast<void>(label.Show(false));
    static_cast<void>(label.SetText(text));
    static_cast<void>(label.Show(true));
    static_cast<void>(PumpEvents());
}
