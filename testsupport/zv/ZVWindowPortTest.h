// ZVWindowPortTest: a window port without a window, for the toolkit's and
// the program's tests. It draws into a memory bitmap, owns its root widget
// like a real port, and records what the tree asked of it: invalidated
// rectangles, cursors, sizes, draw-context acquisitions and edit-box
// engagements, and the drag cursors its drop phases showed. Posted messages
// wait in a queue until Pump(). Screenshots
// are PNG files in $QUORVEL_SCREENSHOT_DIR. One test thread uses it; any
// thread may post.
#pragma once

#include "ZVDragDropPort.h"
#include "ZVMemoryDrawContextCG.h"
#include "ZVRootWidget.h"

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class ZVWindowPortTest final : public ZVDragDropPort {
public:
    struct Message {
        u32 id = 0;
        void* data = nullptr;
    };

    // The root is made with the port's size and shown.
    ZVWindowPortTest(i32 width, i32 height);
    ~ZVWindowPortTest() override;
    ZVWindowPortTest(const ZVWindowPortTest&) = delete;
    ZVWindowPortTest& operator=(const ZVWindowPortTest&) = delete;

    void* GetPlatformHandle() override { return nullptr; }
    void* GetPlatformWindowHandle() override { return nullptr; }
    ZVRootWidget* GetRootWidget() override { return root.get(); }
    void SetSize(i32 width, i32 height) override;
    ZVDrawContext* AcquireDrawContext() override;
    void ReleaseDrawContext() override;
    void Invalidate(const ZVRect* rect) override;
    bool DoDragDrop(ZVDragDropData& localData, ZVDragDropData& pasteboardData, u8 allowedActions, ZVImage* image,
                    const ZVPoint& grabPoint, ZVDragAction* action, DragCursorCallback cursorCallback,
                    void* context) override;
    void AcceptDrops(bool accept) override { acceptsDrops = accept; }
    bool PostMsg(u32 message, void* data) override;
    void SetMsgHandler(MsgCallback callback, void* context) override;
    void SetMsgHandler(IMsgHandler* handler, void* context) override;
    [[nodiscard]] ZVImage* CaptureImage(const ZVRect& rect) override;
    void EngageEditBox(ZVTextEditWidget* widget) override;
    void EndEditBox(const ZVWidget* removed) override;
    void SetCursor(ZVCursorType type) override { cursors.push_back(type); }

    // Delivers the queued messages in order, as the window's thread would;
    // answers how many it delivered.
    u32 Pump();
    // Ends the edit session the test played, so the box can be lent again.
    void ReleaseEditBox() { engagedEditWidget = nullptr; }
    // What the next DoDragDrop answers, and the action it reports.
    void SetDragOutcome(bool succeeded, const ZVDragAction& action);
    // Runs inside every DoDragDrop while the drag is on (the test plays the
    // platform's drop phases there).
    void SetDuringDrag(std::function<void()> play) { duringDrag = std::move(play); }

    // The record; tests clear it between steps.
    void ClearRecord();
    const std::vector<ZVRect>& GetInvalidations() const { return invalidations; }
    u32 GetWholeInvalidations() const { return wholeInvalidations; }
    const std::vector<ZVCursorType>& GetCursors() const { return cursors; }
    const std::vector<ZVSize>& GetSizes() const { return sizes; }
    u32 GetAcquisitions() const { return acquisitions; }
    bool IsContextTaken() const { return contextTaken; }
    const std::vector<ZVTextEditWidget*>& GetEditBoxRequests() const { return editBoxRequests; }
    ZVTextEditWidget* GetEngagedEditWidget() const { return engagedEditWidget; }
    bool AcceptsDrops() const { return acceptsDrops; }
    u32 GetDragCount() const { return dragCount; }
    struct DragCursor {
        eDragCursor picture = eDragCursor::kType;
        ZVCursorType type = kZVCursorArrow;

        bool operator==(const DragCursor&) const = default;
    };
    const std::vector<DragCursor>& GetDragCursors() const { return dragCursors; }

    // The bitmap's pixel at a point, as 0xAARRGGBB (premultiplied).
    u32 GetPixel(const ZVPoint& at) const;
    ZVMemoryDrawContextCG& GetDrawContext() { return *context; }
    // Writes the bitmap as <dir>/<name>.png, dir being $QUORVEL_SCREENSHOT_DIR
    // or the build's screenshot folder; answers the path, or "" on failure.
    std::string SaveScreenshot(const char* name) const;

private:
    void ShowDragCursor(eDragCursor picture, ZVCursorType type) override { dragCursors.push_back({picture, type}); }

    std::unique_ptr<ZVMemoryDrawContextCG> context;
    std::unique_ptr<ZVRootWidget> root;
    bool contextTaken = false;
    std::mutex queueLock;
    std::deque<Message> queue;  // guarded by queueLock
    MsgCallback msgCallback = nullptr;
    void* msgCallbackContext = nullptr;
    IMsgHandler* msgHandler = nullptr;
    void* msgHandlerContext = nullptr;
    ZVTextEditWidget* engagedEditWidget = nullptr;
    bool acceptsDrops = false;
    bool dragSucceeds = false;
    ZVDragAction dragAction;
    u32 dragCount = 0;
    std::function<void()> duringDrag;

    std::vector<ZVRect> invalidations;
    u32 wholeInvalidations = 0;
    std::vector<ZVCursorType> cursors;
    std::vector<ZVSize> sizes;
    u32 acquisitions = 0;
    std::vector<ZVTextEditWidget*> editBoxRequests;
    std::vector<DragCursor> dragCursors;
};
