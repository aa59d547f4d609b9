// Collects the notifications a widget (and whatever lies below it) signals,
// through the widget's notification callback. Test thread only.
#pragma once

#include "ZVWidget.h"

#include <vector>

namespace zvtest {

class NotifyLog {
public:
    explicit NotifyLog(ZVWidget& widget) { widget.RegisterNotificationCallback(&NotifyLog::Record, this); }

    std::vector<i32> codes;

private:
    static void Record(ZVWidget::eNotify notify, ZVWidget*, void*, void* context)
    {
        static_cast<NotifyLog*>(context)->codes.push_back(notify);
    }
};

}  // namespace zvtest
