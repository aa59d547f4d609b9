// ZVRootWidget: the top of one window's widget tree. The window port owns
// it and turns each platform event into one call here; the root finds the
// widget concerned (hit test, mouse capture, keyboard focus), converts the
// point into its coordinates, signals the standard notifications and calls
// its handler. It also keeps the timer list, the cursor and the stack of
// modal layers. User-interface thread only.
#pragma once

#include "ZVPtrArray.h"
#include "ZVWidget.h"

class ZVModalLayer;

class ZVRootWidget : public ZVWidget {
public:
    enum eMouseEvent : i32 {
        kMouseDown = 1,
        kMouseUp = 2,
        kMouseDoubleClick = 3,
        kMouseWheel = 4,
        kMouseMove = 5,
    };
    enum eKeyEvent : i32 {
        kKeyDown = 1,
        kKeyUp = 2,
        kKeyRepeat = 3,
    };
    using eModalFlag = i32;

    // Opaque black, hidden until the program has built its tree.
    ZVRootWidget(ZVWindowPort* port, i32 width, i32 height);
    ~ZVRootWidget() override;

    // For mouse events 1 to 3 and 5 arg is the button (0 primary, 1
    // secondary); for the wheel (4) it is the delta.
    void HandleMouseEvent(eMouseEvent event, i32 arg, const ZVPoint& windowPoint, u8 modifiers);
    void HandleKeyEvent(eKeyEvent event, eZVKey key, u8 modifiers);
    void HandleCharEvent(const char* utf8, i32 length);
    void HandleTimer(u32 nowMs);
    void HandleDropTracking(const ZVPoint& point, u8 modifiers, ZVDragDropData& source, ZVDragDropData& data,
                            u8 allowedActions, ZVDragAction& action);
    void HandleDropLeaving(ZVDragDropData& source, ZVDragDropData& data);
    bool HandleDrop(const ZVPoint& point, ZVDragDropData& source, ZVDragDropData& data, const ZVDragAction& action);

    ZVWindowPort* GetWindowPort() const { return port; }
    void SizeToFitChildren(u32 extraWidth, u32 extraHeight);
    void AcceptDrops(bool accept);
    bool DoDragDrop(ZVDragDropData& source, ZVDragDropData& data, u8 allowedActions, ZVImage* dragImage,
                    const ZVPoint& imageOffset, ZVDragAction* result, ZVWindowPort::DragCursorCallback cursorCallback,
                    void* context);
    ZVCursorType GetCursorType() const { return cursorType; }

    ZVWidget* GetFocusWidget() const { return focusWidget; }
    ZVWidget* GetCaptureWidget() const { return captureWidget; }
    ZVWidget* GetHoverWidget() const { return hoverWidget; }
    ZVWidget* GetDropTarget() const { return dropTarget; }
    void KillFocus();
    void AllowKeyEvents(bool allow) { keyEventsAllowed = allow; }

    void RegisterTimerWidget(ZVWidget* widget, bool on);
    void RegisterTimersForAllWidgetsOf(ZVWidget* widget, bool on);
    void DisableAllTimers(bool disable) { timersDisabled = disable; }

    // The new layer, sized to the root, above every other child; the caller
    // adds its widgets to it.
    ZVModalLayer* BeginModal(eModalFlag level);
    // Ends the top layer when its level is not above level.
    void EndModal(eModalFlag level);
    ZVModalLayer* GetTopModalLayer() const;
    // Pushes exclusion clips for the modal layers drawn above widget; answers
    // how many it pushed.
    u32 PrepareDrawContextForModal(ZVDrawContext* context, ZVWidget* widget);

    // Drops every reference into widget's subtree (timers, focus, capture,
    // hover, drop target, the port's edit box).
    void NotifyWillRemoveWidget(ZVWidget* widget);

    u32 GetTypeID() const override;
    void OnDraw(ZVDrawContext* context) override;
    void OnPostChildDraw(ZVDrawContext* context) override;
    void OnChildWidgetNotify(eNotify notify, ZVWidget* child, void* data) override;

private:
    struct ModalNode {
        ZVModalLayer* layer = nullptr;
        eModalFlag level = 0;
        ModalNode* next = nullptr;
    };

    ZVWidget* HitBase();
    void ApplyCursor(ZVCursorType before);
    // Signals notify from widget; false when a receiver removed widget from
    // the tree (or deleted it), so the caller must not touch it again.
    bool SignalAndSurvive(ZVWidget* widget, eNotify notify, void* data);
    void HandlePress(ZVWidget* hit, const ZVPoint& local, u32 button, u8 modifiers);
    void HandleRelease(ZVWidget* hit, const ZVPoint& windowPoint, u32 button, u8 modifiers);
    void HandleMove(ZVWidget* hit, const ZVPoint& windowPoint, u8 modifiers);
    void LeaveDropTarget(ZVDragDropData& source, ZVDragDropData& data);

    ZVWidget* focusWidget = nullptr;
    ZVWidget* captureWidget = nullptr;
    ZVWidget* hoverWidget = nullptr;
    ZVWidget* dropTarget = nullptr;
    ZVWidget* signalTarget = nullptr;  // the widget SignalAndSurvive watches
    ZVPoint pressPoint;
    ModalNode* modalStack = nullptr;
    ModalNode* freeNodes = nullptr;
    ZVWindowPort* port;
    bool timersDisabled = false;
    ZVPtrArray<ZVWidget> timerList;
    ZVCursorType cursorType = kZVCursorArrow;
    bool keyEventsAllowed = true;
};
