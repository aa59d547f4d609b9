// ZVWidget: the base of every element of the toolkit's retained widget tree.
// A widget is a rectangle in its parent's coordinates with an id, owned
// children in drawing order, an integer value with a range, colours, an
// optional image, visibility, enabled and focus state, attribute bits,
// notification hooks and free key-value attributes. State changes redraw at
// once into the window port's draw context when asked; notifications travel
// up through every ancestor. The parent owns its children; the root at the
// top belongs to the window port. User-interface thread only.
#pragma once

#include "QvTypes.h"
#include "ZVDragDropData.h"
#include "ZVTypes.h"
#include "ZVVariant.h"
#include "ZVWindowPort.h"

class ZVDrawContext;
class ZVImage;
class ZVRootWidget;
class ZVWidget;

// Drives an animation of one widget; the widget steps it from OnTimer.
class ZVWidgetAnimator {
public:
    virtual ~ZVWidgetAnimator() = default;
    virtual void Begin(ZVWidget* widget) = 0;
    virtual void Finish() = 0;
    // True while the animation goes on.
    virtual bool Step(u32 nowMs) = 0;
    virtual bool IsActive() = 0;
    // True when it drew the widget itself.
    virtual bool Draw(ZVDrawContext* context) = 0;
};

class ZVWidget {
public:
    enum eNotify : i32 {
        kNotifyNone = 0,
        kNotifyThumbPressed = 1,
        kNotifyThumbReleased = 2,
        kNotifyValueByUser = 3,
        kNotifyValueByProgram = 4,
        kNotifyBuddySync = 5,  // signalled as 4
        kNotifyClick = 6,
        kNotifyAutoRepeat = 7,
        kNotifyFocus = 8,
        kNotifyMouseEnter = 9,
        kNotifyMouseLeave = 10,
        kNotifyPrimaryDown = 11,
        kNotifyPrimaryUp = 12,
        kNotifySecondaryDown = 13,
        kNotifySecondaryUp = 14,
        kNotifyDoubleClick = 15,
        kNotifyEditChanged = 16,
        kNotifyEditEnded = 17,
        kNotifySelectionChanged = 100,
        kNotifyItemActivated = 101,
        kNotifyItemEdited = 102,
    };

    enum eAttr : u32 {
        kAttrFocusable = 1,
        kAttrMouseTransparent = 2,
        kAttrAcceptsDrops = 4,
        kAttrTimer = 8,
        kAttrDoubleClickAsDown = 0x10,
        kAttrWheel = 0x20,
    };

    // The way an arrow points.
    enum eOrientation : i32 {
        kOrientUp = 0,
        kOrientRight = 1,
        kOrientDown = 2,
        kOrientLeft = 3,
    };

    // Masks of IsEligible; 0 accepts every widget.
    enum eEligible : u32 {
        kEligibleHit = 1,
        kEligibleFocus = 2,
        kEligibleDrop = 4,
        kEligibleWheel = 0x20,
    };

    static constexpr u32 kRootID = 0xFFFFFFFF;

    class INotifyReceiver {
    public:
        virtual ~INotifyReceiver() = default;
        virtual void OnWidgetNotify(eNotify notify, ZVWidget* widget, void* data, void* context) = 0;
    };

    using NotifyCallback = void (*)(eNotify notify, ZVWidget* widget, void* data, void* context);
    // Converts between the widget value and an outer (parameter or display) value.
    using Curve = void (*)(bool toOuter, i32& widgetValue, float& outerValue, float outerMin, float outerMax,
                           i32 valueMin, i32 valueMax);
    using DisplayFormat = void (*)(float value, bool flag, char* buffer, u32 bufferSize);

    ZVWidget(u32 id, const ZVRect& rect, const ZVColor& bg, ZVImage* image);
    // Transparent, sized to one sub-image of image (1 x 1 without one) at point.
    ZVWidget(u32 id, const ZVPoint& point, ZVImage* image);
    // Takes the widget out of its parent first, then deletes its children.
    virtual ~ZVWidget();
    ZVWidget(const ZVWidget&) = delete;
    ZVWidget& operator=(const ZVWidget&) = delete;

    virtual u32 GetTypeID() const = 0;
    virtual void SetImage(ZVImage* image, bool redraw);
    virtual void SetBgColor(const ZVColor& colour, bool redraw);
    virtual bool IsOpaque();
    virtual void SetRect(const ZVRect& rect, bool redraw);
    virtual ZVRect GetContentRect();
    virtual void SetValInternal(i32 value, eNotify notify, bool redraw);
    virtual void OnDraw(ZVDrawContext* context);
    virtual void OnPostChildDraw(ZVDrawContext* context);
    virtual void OnMouseDown(const ZVPoint& point, u32 button, u8 modifiers);
    virtual void OnMouseUp(bool inside, const ZVPoint& point, u32 button, u8 modifiers);
    virtual void OnMouseDblClk(const ZVPoint& point, u32 button, u8 modifiers);
    virtual void OnMouseWheel(const ZVPoint& point, i32 delta, u8 modifiers);
    virtual void OnMouseEnter(const ZVPoint& point, u8 modifiers);
    virtual void OnMouseMove(const ZVPoint& point, u8 modifiers);
    virtual void OnMouseLeave(const ZVPoint& point, u8 modifiers);
    virtual void OnMouseDrag(bool inside, const ZVPoint& pressPoint, const ZVPoint& current, u8 modifiers);
    virtual void OnKeyDown(eZVKey key, u8 modifiers, bool repeat);
    virtual void OnChar(const char* utf8, i32 length);
    virtual void OnKeyUp(eZVKey key, u8 modifiers);
    virtual void OnTimer(u32 nowMs);
    virtual void OnFocusChange(bool focused);
    virtual void OnChildWidgetNotify(eNotify notify, ZVWidget* child, void* data);
    virtual void OnDropTracking(bool entered, const ZVPoint& point, u8 modifiers, ZVDragDropData& source,
                                ZVDragDropData& data, u8 allowedActions, ZVDragAction& action);
    virtual void OnDropLeaving(ZVDragDropData& source, ZVDragDropData& data);
    virtual bool OnDrop(const ZVPoint& point, ZVDragDropData& source, ZVDragDropData& data, const ZVDragAction& action);
    virtual void OnEndModal();
    virtual void OnMessageBroadcast(u32 message, void* data);

    // Identity and tree.
    u32 GetID() const;
    void SetID(u32 id);
    ZVWidget* GetParent() const;
    // The top of the tree when it is a root, else null.
    ZVRootWidget* GetRootWidget() const;
    u32 GetNumChildren() const;
    ZVWidget* GetChildByIndex(i32 index) const;        // null out of range
    i32 GetIndexOfChild(const ZVWidget* child) const;  // -1 when absent
    ZVWidget* GetPrevSibling() const;
    ZVWidget* GetNextSibling() const;
    bool IsParentOf(const ZVWidget* widget) const;
    bool IsAncestorOf(const ZVWidget* widget) const;  // strict
    ZVWidget* FindChild(u32 id, bool deep) const;
    ZVWidget* FindSibling(u32 id) const;
    ZVWidget* FindAncestor(u32 id) const;
    ZVWidget* GetAncestorOfType(u32 typeId) const;
    // A child of another parent is taken out of it first.
    void AddChild(ZVWidget* child, bool redraw);
    bool InsertChildBefore(ZVWidget* existing, ZVWidget* child, bool redraw);
    bool InsertChildAfter(ZVWidget* existing, ZVWidget* child, bool redraw);
    // Detaches child without deleting it; false when it is not a child.
    bool RemoveChild(ZVWidget* child, bool redraw);
    // Puts replacement into old's slot; old is detached, not deleted.
    bool ReplaceChild(ZVWidget* old, ZVWidget* replacement, bool redraw);
    // The widget, then every descendant depth first in child order.
    void BroadcastMessage(u32 message, void* data);

    // Geometry.
    ZVRect GetRect() const;
    ZVPoint GetPos() const;
    ZVRect GetClientRect() const;
    ZVPoint GetAbsPos() const;
    ZVRect GetAbsRect() const;
    ZVPoint GetPosRelativeTo(const ZVWidget* ancestor) const;
    ZVRect GetRectRelativeTo(const ZVWidget* ancestor) const;
    void SetPos(const ZVPoint& point, bool redraw);
    void SetRectToFit(bool redraw);
    // Points on a child's right or bottom edge count as inside it.
    ZVWidget* WidgetFromPoint(const ZVPoint& point, u32 mask);

    // Value.
    void SetVal(i32 value, bool redraw, bool user);
    i32 GetVal() const;
    i32 GetMinVal() const;
    i32 GetMaxVal() const;
    void SetValRange(i32 minimum, i32 maximum, bool redraw);
    void InvalidateVal();
    bool IsValInvalidated() const;
    // Links both ways; the old buddies of both sides are unlinked.
    void SetBuddy(ZVWidget* buddy);
    ZVWidget* GetBuddy() const;
    void SetParamCurve(Curve curve, float minimum, float maximum);
    void SetParamVal(float value, bool redraw, bool user);
    float GetParamVal() const;
    i32 ParamValToWidgetVal(float value) const;
    float WidgetValToParamVal(i32 value) const;
    void SetDisplayCurve(Curve curve, float minimum, float maximum);
    void SetDisplayVal(float value, bool redraw, bool user);
    float GetDisplayVal() const;
    i32 DisplayValToWidgetVal(float value) const;
    float WidgetValToDisplayVal(i32 value) const;
    void SetDisplayFormat(DisplayFormat format);
    // Writes the display value, always terminated within bufferSize bytes.
    void GetDisplayString(char* buffer, u32 bufferSize, bool flag) const;
    static void LinearCurve(bool toOuter, i32& widgetValue, float& outerValue, float outerMin, float outerMax,
                            i32 valueMin, i32 valueMax);

    // Appearance and state.
    ZVImage* GetImage() const;
    void SetImageIndex(i32 index, bool redraw);
    i32 GetImageIndex() const;
    ZVColor GetBgColor() const;
    void SetFocusColor(const ZVColor& colour, bool redraw);
    ZVColor GetFocusColor() const;
    void Show(bool visible, bool redraw);
    bool IsVisible() const;  // own flag and every ancestor's
    void Enable(bool enabled, bool redraw);
    bool IsEnabled() const;  // own flag and every ancestor's
    void SetFocus(bool focused, bool redraw);
    bool HasFocus() const;
    void SetAttr(u32 bits, bool on);
    bool IsAttrSet(u32 bits) const;  // all given bits
    bool IsEligible(u32 mask) const;
    void SetDefaultCursor(bool pressed, ZVCursorType cursor);
    ZVCursorType GetDefaultCursor(bool pressed) const;

    // Focus order: depth-first pre-order, no wrap-around.
    ZVWidget* GetNextWidget(u32 mask) const;
    ZVWidget* GetPrevWidget(u32 mask) const;

    // Drawing.
    void Redraw();
    void DrawToContext(ZVDrawContext* context);

    // Notification.
    void RegisterNotificationCallback(NotifyCallback callback, void* context);
    void RegisterNotificationReceiver(INotifyReceiver* receiver, void* context);
    void SignalWidgetNotification(eNotify notify, void* data);

    // Disables the widget and gives it timer ticks until the animator ends.
    void Animate(ZVWidgetAnimator* animator, bool owns);

    // Key-value attributes under (group, item).
    bool HasKVPAttr(u32 group, u32 item) const;
    // The stored variant, or an empty one (type 7) when absent.
    const ZVVariant& GetKVPAttr(u32 group, u32 item) const;
    void SetKVPAttr(u32 group, u32 item, const ZVVariant& value);

protected:
    // Draws this widget and its children with the origin at its corner;
    // later siblings overlapping it are drawn again when asked.
    void InternalDraw(ZVDrawContext* context, bool withOverlappingSiblings);
    // Paints what lies under child, with the origin at this widget.
    void PrepareBg(ZVDrawContext* context, ZVWidget* child);

    ZVImage* image = nullptr;
    i32 imageIndex = 0;
    ZVColor bgColor{0, 0, 0, 0};
    ZVColor focusColor{0, 0, 0, 0};
    ZVCursorType defaultCursors[2] = {kZVCursorArrow, kZVCursorArrow};

private:
    struct _impl;

    bool CanAdopt(const ZVWidget* child) const;
    void TakeFromOldParent(ZVWidget* child, bool redraw);
    void AdoptChild(ZVWidget* child, bool redraw);
    void UnlinkBuddy();
    ZVWidget* LastDescendant() const;
    void TellOwnHooks(eNotify notify, ZVWidget* widget, void* data);
    // Draws child at its position when it overlaps over (parent coordinates).
    void DrawChildAt(ZVDrawContext* context, ZVWidget* child, const ZVRect& over);
    // Background beneath, the subtree, then the ancestors' overlays, clipped.
    void DrawWithBackground(ZVDrawContext* context, const ZVRect& clip, bool visibleAncestorsOnly);

    _impl* impl;
};
