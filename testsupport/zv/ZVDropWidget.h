// ZVDropWidget: a widget for the drag suites that accepts drops and can start
// a drag. Tracking prefers "ZVFI" items, answers its chosen action and
// cursor, writes each call into a log and remembers the file paths (and
// the items of the type "abcd") of the last drop; it fills itself with its colour, a darker one while a drag
// hovers over it. A drag of the primary button over it starts its source
// payload once per press and records DoDragDrop's answer. Owned by its
// parent; test thread only.
#pragma once

#include "ZVDrawContext.h"
#include "ZVPasteboard.h"
#include "ZVRootWidget.h"
#include "ZVWidget.h"

#include <functional>
#include <string>
#include <vector>

class ZVDropWidget : public ZVWidget {
public:
    ZVDropWidget(u32 id, const ZVRect& rect) : ZVWidget(id, rect, ZVColor{200, 220, 250, 255}, nullptr)
    {
        SetAttr(kAttrAcceptsDrops, true);
    }

    u32 GetTypeID() const override { return QvFourCC("drop"); }
    void OnDraw(ZVDrawContext* context) override
    {
        context->FillRect(GetClientRect(), hovering ? ZVColor{40, 90, 200, 255} : bgColor);
    }

    void OnDropTracking(bool entered, const ZVPoint& point, u8, ZVDragDropData&, ZVDragDropData& data, u8 allowed,
                        ZVDragAction& action) override
    {
        log.push_back(std::string(entered ? "entered " : "track ") + std::to_string(point.x) + "," +
                      std::to_string(point.y) + " allowed " + std::to_string(allowed));
        data.SetPreferredType(kZVFileItemType);
        action.action = answer & allowed;
        action.cursor = answerCursor;
        if (!hovering) {
            hovering = true;
            Redraw();
        }
        if (onTracking)
            onTracking();
    }
    void OnDropLeaving(ZVDragDropData&, ZVDragDropData&) override
    {
        log.push_back("leave");
        hovering = false;
        Redraw();
    }
    bool OnDrop(const ZVPoint& point, ZVDragDropData& source, ZVDragDropData& data, const ZVDragAction& action) override
    {
        log.push_back("drop " + std::to_string(point.x) + "," + std::to_string(point.y) + " action " +
                      std::to_string(action.action));
        dropped.clear();
        droppedLengths.clear();
        droppedOwn.clear();
        for (auto* item = data.GetItem(QvFourCC("abcd")); item != nullptr; item = item->next)
            droppedOwn.emplace_back(static_cast<const char*>(item->data), item->length);
        ZVDragDropData& from = data.HasItemOfType(kZVFileItemType) ? data : source;
        for (auto* item = from.GetItem(kZVFileItemType); item != nullptr; item = item->next) {
            droppedLengths.push_back(item->length);
            dropped.emplace_back(static_cast<const char*>(item->data));
        }
        hovering = false;
        Redraw();
        return true;
    }

    void OnMouseDown(const ZVPoint&, u32, u8) override { dragStarted = false; }
    void OnMouseDrag(bool, const ZVPoint&, const ZVPoint&, u8) override
    {
        if (dragStarted || sourceData == nullptr)
            return;
        dragStarted = true;
        ZVDragDropData local;
        ZVRootWidget* root = GetRootWidget();
        dragResult = root->DoDragDrop(local, *sourceData, ZVDragAction::kCopy | ZVDragAction::kMove, dragImage,
                                      ZVPoint{4, 4}, &dragAction, nullptr, nullptr);
        ++dragsEnded;
        if (onDragReturned)
            onDragReturned();
    }

    u8 answer = ZVDragAction::kCopy;
    u8 answerCursor = 0;
    bool hovering = false;
    std::vector<std::string> log;
    std::vector<std::string> dropped;  // paths of the last drop, newest first
    std::vector<u32> droppedLengths;
    std::vector<std::string> droppedOwn;  // items of the type "abcd" that arrived
    std::function<void()> onTracking;

    ZVDragDropData* sourceData = nullptr;  // the payload a drag from here carries
    ZVImage* dragImage = nullptr;
    bool dragStarted = false;
    bool dragResult = false;
    ZVDragAction dragAction;
    int dragsEnded = 0;
    std::function<void()> onDragReturned;
};
