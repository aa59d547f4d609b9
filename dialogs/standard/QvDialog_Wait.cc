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
    (void)PumpEvents();
    return result;
}

bool QvDialog_Wait::OnInit()
{
    if (recorded != nullptr)
        return false;
    recorded = this;
    (void)SetTitle("");
    label.Attach(GetControl(kText));
    (void)label.SetText(text);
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
    (void)label.Show(false);
    (void)label.SetText(text);
    (void)label.Show(true);
    (void)PumpEvents();
}
