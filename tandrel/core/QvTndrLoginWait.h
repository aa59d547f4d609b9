// QvTndrLoginWait: the account manager's wait window over the standard
// "Please Wait" window: shown modeless over the parent when made, ended with
// result 0 and removed when destroyed. UI thread.
#pragma once

#include "QvDialog_Wait.h"
#include "QvTndrAcctMgr.h"

class QvTndrLoginWait final : public IQvTndrWaitWindow {
public:
    QvTndrLoginWait(QvOstrapDialog* parent, const char* text);
    ~QvTndrLoginWait() override;

    // The maker the application hands to its account manager.
    static std::unique_ptr<IQvTndrWaitWindow> Make(QvOstrapDialog* parent, const char* text);

private:
    QvDialog_Wait window;
};
