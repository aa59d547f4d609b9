// Records how popup menus end, as the receiver given to TrackPopup: the
// code (selected or dismissed) and the selection id each ending carries.
// Test thread only.
#pragma once

#include "ZVPopupMenuWidget.h"

#include <vector>

class ZVMenuEndingLog final : public ZVWidget::INotifyReceiver {
public:
    struct Ending {
        i32 code;
        i32 id;
    };

    void OnWidgetNotify(ZVWidget::eNotify notify, ZVWidget*, void* data, void*) override
    {
        if (notify == ZVPopupMenuWidget::kNotifySelected || notify == ZVPopupMenuWidget::kNotifyDismissed)
            endings.push_back({notify, *static_cast<i32*>(data)});
    }

    std::vector<Ending> endings;
};
