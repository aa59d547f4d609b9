// ZVDragDropPort: what a window port shares in drags, whatever shows it: the
// incoming drop data, the local data of a drag started in this window, the
// current action, the drag cursor callback, and the rules that turn the
// platform's drop phases into root widget calls and choose the cursor shown
// during a drag. The GTK port and the headless test port derive from it;
// they show the cursors. User-interface thread only.
#pragma once

#include "ZVDragDropData.h"
#include "ZVPasteboard.h"
#include "ZVWindowPort.h"

class ZVDragDropPort : public ZVWindowPort {
public:
    enum eDropPhase : i32 {
        kDropEntered = 1,
        kDropUpdated = 2,
        kDropExited = 3,
        kDropPerform = 4,
    };
    // The picture a drag cursor shows: a cursor type of the toolkit, or one
    // of the two drag pictures.
    enum class eDragCursor : u8 { kType, kCopy, kNoDrop };

    // One phase of a drop on this window at a point of the root, with the
    // platform's operations of the source; answers the platform operation
    // agreed (0 for none). Entered fills the incoming data from the
    // pasteboard; exited is ignored one pixel or more inside the edge;
    // perform needs an item of a preferred type in the incoming or local data.
    u32 HandleDropTracking(i32 phase, const ZVPasteboard* pasteboard, u32 platformOperations, const ZVPoint& point,
                           u8 modifiers);
    // Shows the cursor the current action asks for; from the drag source's
    // moves (not from tracking) nothing happens while the drag carries
    // pasteboard data.
    void SetDragDropCursor(bool fromTracking);
    // The cursor the current action asks for: the callback's type, else the
    // action's cursor byte; with 0, move shows the arrow, copy the copy
    // picture and none the no-drop picture.
    eDragCursor ChooseDragCursor(ZVCursorType* type) const;

    const ZVDragDropData& GetIncomingData() const { return incomingData; }
    const ZVDragAction& GetDragAction() const { return currentAction; }

protected:
    ~ZVDragDropPort() override;

    // The start and end of a drag from this window, around the platform's drag.
    void BeginDrag(ZVDragDropData& localData, ZVDragDropData& pasteboardData, DragCursorCallback cursorCallback,
                   void* context);
    void EndDrag();
    // Shows a drag cursor for the moment (not as the view's cursor).
    virtual void ShowDragCursor(eDragCursor picture, ZVCursorType type) = 0;

private:
    ZVDragDropData& SourceData();

    ZVDragDropData incomingData;
    ZVDragDropData* localData = nullptr;
    ZVDragDropData emptyData;
    ZVDragAction currentAction;
    bool dragHasPasteboardData = false;
    DragCursorCallback dragCursorCallback = nullptr;
    void* dragCursorContext = nullptr;
};
