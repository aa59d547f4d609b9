/*
 * Turns the phases of a drop into calls on the root widget and picks the cursor for a drag.
 * Entering loads the incoming data, each update passes the current action through the root, and
 * leaving or performing empties the data again. BeginDrag and EndDrag bracket a drag from this
 * window, lending its local data and cursor callback to the same tracking. The cursor and the
 * answer to the platform are both read from the current action.
 */
#include "ZVDragDropPort.h"

#include "ZVRootWidget.h"

ZVDragDropPort::~ZVDragDropPort()
{
    ClearPBoardZVData(incomingData);
}

ZVDragDropData& ZVDragDropPort::SourceData()
{
    // Without a local drag the root still gets an object, only an empty one.
    return localData != nullptr ? *localData : emptyData;
}

u32 ZVDragDropPort::HandleDropTracking(i32 phase, const ZVPasteboard* pasteboard, u32 platformOperations,
                                       const ZVPoint& point, u8 modifiers)
{
    ZVRootWidget* root = GetRootWidget();
    if (root == nullptr)
        return 0;
    switch (phase) {
    case kDropEntered:
        if (pasteboard != nullptr)
            SetZVDataFromPBoard(*pasteboard, incomingData);
        else
            ClearPBoardZVData(incomingData);
        return 0;
    case kDropUpdated:
        root->HandleDropTracking(point, modifiers, SourceData(), incomingData, NSDragOpToZV(platformOperations),
                                 currentAction);
        SetDragDropCursor(true);
        return ZVDragOpToNS(currentAction.action);
    case kDropExited: {
        // A drag crossing a child of the view is still over it.
        ZVRect inner = root->GetClientRect();
        inner.left += 1;
        inner.top += 1;
        inner.right -= 1;
        inner.bottom -= 1;
        // With a client rectangle from 0 to 100, points 1 to 98 on both axes count as still inside
        // and keep the data and action.
        if (point.x >= inner.left && point.x < inner.right && point.y >= inner.top && point.y < inner.bottom)
            return 0;
        root->HandleDropLeaving(SourceData(), incomingData);
        ClearPBoardZVData(incomingData);
        currentAction.Clear();
        return 0;
    }
    case kDropPerform: {
        const ZVDragDropData::DRAGDROPITEM* incoming = incomingData.GetPreferredItem();
        const ZVDragDropData::DRAGDROPITEM* local = SourceData().GetPreferredItem();
        if (incoming != nullptr || local != nullptr)
            root->HandleDrop(point, SourceData(), incomingData, currentAction);
        else
            currentAction.Clear();
        ClearPBoardZVData(incomingData);
        return ZVDragOpToNS(currentAction.action);
    }
    default: return 0;
    }
}

ZVDragDropPort::eDragCursor ZVDragDropPort::ChooseDragCursor(ZVCursorType* type) const
{
    ZVCursorType chosen = dragCursorCallback != nullptr ? dragCursorCallback(currentAction, dragCursorContext)
                                                        : static_cast<ZVCursorType>(currentAction.cursor);
    *type = chosen;
    if (chosen != kZVCursorArrow)
        return eDragCursor::kType;
    // Move is tested first, so an action with both bits shows the arrow.
    if ((currentAction.action & ZVDragAction::kMove) != 0)
        return eDragCursor::kType;
    return (currentAction.action & ZVDragAction::kCopy) != 0 ? eDragCursor::kCopy : eDragCursor::kNoDrop;
}

void ZVDragDropPort::SetDragDropCursor(bool fromTracking)
{
    // While the drag carries pasteboard data, the cursor is left to HandleDropTracking, which
    // passes true.
    if (!fromTracking && dragHasPasteboardData)
        return;
    ZVCursorType type = kZVCursorArrow;
    const eDragCursor picture = ChooseDragCursor(&type);
    ShowDragCursor(picture, type);
}

void ZVDragDropPort::BeginDrag(ZVDragDropData& local, ZVDragDropData& pasteboardData, DragCursorCallback cursorCallback,
                               void* context)
{
    // Only the pointer is kept, so the caller's object must live until EndDrag.
    localData = &local;
    currentAction.Clear();
    dragHasPasteboardData = !pasteboardData.IsEmpty();
    dragCursorCallback = cursorCallback;
    dragCursorContext = context;
}

void ZVDragDropPort::EndDrag()
{
    currentAction.Clear();
    dragHasPasteboardData = false;
    localData = nullptr;
    // The callback's context may not outlive the drag.
    dragCursorCallback = nullptr;
    dragCursorContext = nullptr;
    SetCursor(kZVCursorArrow);
}
