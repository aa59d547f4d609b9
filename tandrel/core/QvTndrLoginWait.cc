#include "QvTndrLoginWait.h"

QvTndrLoginWait::QvTndrLoginWait(QvOstrapDialog* parent, const char* text)
    : window(text, parent != nullptr ? parent->GetWndRef() : nullptr)
{
    // A window that cannot be shown leaves the login to wait without one.
    static_cast<void>(window.DoModeless(true));
}

QvTndrLoginWait::~QvTndrLoginWait()
{
    window.EndDlg(0);
}

std::unique_ptr<IQvTndrWaitWindow> QvTndrLoginWait::Make(QvOstrapDialog* parent, const char* text)
{
    return std::make_unique<QvTndrLoginWait>(parent, text);
}
