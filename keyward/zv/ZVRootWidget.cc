/*
 * Routes one window's input to the widgets below the root. A mouse event starts its hit test at
 * the top modal layer if one is open, otherwise at the root, and goes to the widget found or to
 * the one that captured the press. Keys and characters go to the focus widget, or to the root when
 * there is none. Receivers of notifications may remove widgets, so NotifyWillRemoveWidget clears
 * the stored pointers and SignalAndSurvive tells a caller whether its widget is still there. Modal
 * layers sit on a stack whose nodes are recycled through a free list.
 */
#include "ZVRootWidget.h"

#include "ZVDrawContext.h"
#include "ZVModalLayer.h"

#include <algorithm>
#include <climits>

namespace {

// Subtracts the widget's absolute position: with the widget at (100, 40), window point (120, 50)
// becomes (20, 10).
ZVPoint LocalPoint(const ZVWidget* widget, const ZVPoint& windowPoint)
{
    const ZVPoint at = widget->GetAbsPos();
    return {windowPoint.x - at.x, windowPoint.y - at.y};
}

// A null widget is inside nothing, so callers can pass a reference that may be unset. The
// subtree's own top counts as inside.
bool IsInside(const ZVWidget* widget, const ZVWidget* subtree)
{
    return widget != nullptr && (widget == subtree || subtree->IsAncestorOf(widget));
}

// Single bytes outside the printable range are dropped, except tab, return,
// backspace and escape.
bool IsDeliverableChar(const char* utf8, i32 length)
{
    if (utf8 == nullptr || length <= 0)
        return false;
    // A longer sequence passes without a look at its bytes; the range test below is for single
    // bytes.
    if (length > 1)
        return true;
    const u8 byte = static_cast<u8>(utf8[0]);
    return byte == 9 || byte == 13 || byte == 8 || byte == 27 || (byte >= 32 && byte <= 126);
}

}  // namespace

// The min and max keep the rect from being inverted: a width of -50 gives left -50 and right 0,
// still 50 wide.
ZVRootWidget::ZVRootWidget(ZVWindowPort* port, i32 width, i32 height)
    : ZVWidget(kRootID, ZVRect{std::min(0, width), std::min(0, height), std::max(0, width), std::max(0, height)},
               ZVColor{0, 0, 0, 255}, nullptr),
      port(port)
{
    Show(false, false);
}

ZVRootWidget::~ZVRootWidget()
{
    // INT32_MAX is at or above any level, so each call pops the top layer. This loop has to come
    // first, because EndModal moves the nodes to the free list that the next loop deletes together
    // with their layers.
    while (modalStack != nullptr)
        EndModal(INT32_MAX);
    while (freeNodes != nullptr) {
        ModalNode* node = freeNodes;
        freeNodes = node->next;
        delete node->layer;
        delete node;
    }
}

ZVWidget* ZVRootWidget::HitBase()
{
    // Starting at the top layer keeps the hit test away from widgets beneath it while a modal
    // layer is open.
    return modalStack != nullptr ? static_cast<ZVWidget*>(modalStack->layer) : this;
}

ZVModalLayer* ZVRootWidget::GetTopModalLayer() const
{
    return modalStack != nullptr ? modalStack->layer : nullptr;
}

void ZVRootWidget::ApplyCursor(ZVCursorType before)
{
    // The port is called just when handling the event changed the cursor, not on each mouse move.
    if (cursorType != before && port != nullptr)
        port->SetCursor(cursorType);
}

void ZVRootWidget::HandleMouseEvent(eMouseEvent event, i32 arg, const ZVPoint& windowPoint, u8 modifiers)
{
    const ZVCursorType before = cursorType;
    ZVWidget* base = HitBase();
    const ZVPoint basePoint = LocalPoint(base, windowPoint);
    if (event == kMouseWheel) {
        ZVWidget* target = base->WidgetFromPoint(basePoint, kEligibleWheel);
        // With no wheel widget under the pointer the focus widget gets the wheel. It did not come
        // from the hit test, so visibility and mouse transparency are checked here.
        if (target == nullptr)
            target = focusWidget;
        if (target != nullptr && target->IsVisible() && !target->IsAttrSet(kAttrMouseTransparent))
            target->OnMouseWheel(LocalPoint(target, windowPoint), arg, modifiers);
        ApplyCursor(before);
        return;
    }
    ZVWidget* hit = base->WidgetFromPoint(basePoint, kEligibleHit);
    if (hit == nullptr)
        return;
    const u32 button = static_cast<u32>(arg);
    const ZVPoint local = LocalPoint(hit, windowPoint);
    switch (event) {
    case kMouseDown: HandlePress(hit, local, button, modifiers); break;
    case kMouseDoubleClick:
        // With this attribute the second click of a fast pair is a full press, with capture and
        // focus, so quick clicking loses no presses.
        if (hit->IsAttrSet(kAttrDoubleClickAsDown)) {
            HandlePress(hit, local, button, modifiers);
            break;
        }
        cursorType = hit->IsEnabled() ? hit->GetDefaultCursor(false) : kZVCursorArrow;
        // The order of the two tests matters: hit may be gone after the signal, and the short
        // circuit then keeps IsEnabled from being called on it.
        if (SignalAndSurvive(hit, kNotifyDoubleClick, const_cast<ZVPoint*>(&local)) && hit->IsEnabled())
            hit->OnMouseDblClk(local, button, modifiers);
        break;
    case kMouseUp: HandleRelease(hit, windowPoint, button, modifiers); break;
    case kMouseMove: HandleMove(hit, windowPoint, modifiers); break;
    default: break;
    }
    ApplyCursor(before);
}

bool ZVRootWidget::SignalAndSurvive(ZVWidget* widget, eNotify notify, void* data)
{
    ZVWidget* outer = signalTarget;
    signalTarget = widget;
    widget->SignalWidgetNotification(notify, data);
    // NotifyWillRemoveWidget nulls signalTarget when the watched widget, or a subtree holding it,
    // is removed. Comparing the pointer therefore answers the question without touching a widget
    // that may already be deleted.
    const bool survived = signalTarget == widget;
    signalTarget = outer;
    return survived;
}

void ZVRootWidget::HandlePress(ZVWidget* hit, const ZVPoint& local, u32 button, u8 modifiers)
{
    // Receivers get a copy, so whatever they write to it does not change the point OnMouseDown is
    // given.
    ZVPoint data = local;
    if (!SignalAndSurvive(hit, button == 1 ? kNotifySecondaryDown : kNotifyPrimaryDown, &data))
        return;
    // Tested after the signal, so a disabled widget still announces the press but takes neither
    // capture nor focus and gets no OnMouseDown.
    if (!hit->IsEnabled())
        return;
    cursorType = button == 0 ? hit->GetDefaultCursor(true) : kZVCursorArrow;
    if (button == 0) {
        // From here until the release, moves go to hit as drags. pressPoint is kept in hit's own
        // coordinates because HandleMove passes it on unchanged.
        captureWidget = hit;
        pressPoint = local;
    }
    // Focus goes to the nearest focusable widget, starting with hit itself: a press on a plain
    // label inside a focusable panel focuses the panel. The walk ends there even if that widget
    // already has the focus.
    for (ZVWidget* at = hit; at != nullptr; at = at->GetParent()) {
        if (at->IsAttrSet(kAttrFocusable)) {
            if (at != focusWidget)
                at->SetFocus(true, true);
            break;
        }
    }
    hit->OnMouseDown(local, button, modifiers);
}

void ZVRootWidget::HandleRelease(ZVWidget* hit, const ZVPoint& windowPoint, u32 button, u8 modifiers)
{
    cursorType = hit->IsEnabled() ? hit->GetDefaultCursor(false) : kZVCursorArrow;
    const eNotify notify = button == 1 ? kNotifySecondaryUp : kNotifyPrimaryUp;
    // Capture ends before anyone is told, so a handler that looks at GetCaptureWidget during the
    // release finds null.
    ZVWidget* capture = captureWidget;
    captureWidget = nullptr;
    if (capture != nullptr) {
        ZVPoint local = LocalPoint(capture, windowPoint);
        // There is no IsEnabled test here: a widget that was disabled while held still gets its
        // release and can end its pressed state. The first argument tells it whether the pointer
        // is still over it.
        if (SignalAndSurvive(capture, notify, &local))
            capture->OnMouseUp(hit == capture, local, button, modifiers);
        return;
    }
    ZVPoint local = LocalPoint(hit, windowPoint);
    if (SignalAndSurvive(hit, notify, &local) && hit->IsEnabled())
        hit->OnMouseUp(true, local, button, modifiers);
}

void ZVRootWidget::HandleMove(ZVWidget* hit, const ZVPoint& windowPoint, u8 modifiers)
{
    // While a widget holds the capture, hoverWidget stays as it is and no enter or leave is sent,
    // even when the pointer passes over other widgets.
    if (captureWidget != nullptr) {
        cursorType = captureWidget->GetDefaultCursor(true);
        captureWidget->OnMouseDrag(hit == captureWidget, pressPoint, LocalPoint(captureWidget, windowPoint), modifiers);
        return;
    }
    cursorType = hit->IsEnabled() ? hit->GetDefaultCursor(false) : kZVCursorArrow;
    ZVWidget* previous = hoverWidget;
    // Stored before the leave is sent, so that removing hit during the leave clears this field and
    // the check below can notice it.
    hoverWidget = hit;
    ZVPoint local = LocalPoint(hit, windowPoint);
    if (previous != nullptr && previous != hit) {
        ZVPoint leftAt = LocalPoint(previous, windowPoint);
        previous->OnMouseLeave(leftAt, modifiers);
        previous->SignalWidgetNotification(kNotifyMouseLeave, &leftAt);
        if (hoverWidget != hit)  // a receiver of the leave removed hit
            return;
    }
    if (previous != hit) {
        // The handler runs before the notification here, and a first move over a widget brings
        // OnMouseEnter and then OnMouseMove.
        hit->OnMouseEnter(local, modifiers);
        if (!SignalAndSurvive(hit, kNotifyMouseEnter, &local))
            return;
    }
    hit->OnMouseMove(local, modifiers);
}

void ZVRootWidget::HandleKeyEvent(eKeyEvent event, eZVKey key, u8 modifiers)
{
    if (!keyEventsAllowed)
        return;
    // Tab moves the focus on press and on repeat, so holding it walks through the widgets. If
    // there is no widget to move to, the key falls through to the normal target below.
    if (focusWidget != nullptr && key == kZVKeyTab && (event == kKeyDown || event == kKeyRepeat)) {
        ZVWidget* next = (modifiers & kZVModShift) != 0 ? focusWidget->GetPrevWidget(kEligibleFocus)
                                                        : focusWidget->GetNextWidget(kEligibleFocus);
        if (next != nullptr) {
            next->SetFocus(true, true);
            return;
        }
    }
    ZVWidget* target = focusWidget != nullptr ? focusWidget : this;
    switch (event) {
    case kKeyDown: target->OnKeyDown(key, modifiers, false); break;
    case kKeyRepeat: target->OnKeyDown(key, modifiers, true); break;
    case kKeyUp: target->OnKeyUp(key, modifiers); break;
    }
}

void ZVRootWidget::HandleCharEvent(const char* utf8, i32 length)
{
    if (!IsDeliverableChar(utf8, length))
        return;
    ZVWidget* target = focusWidget != nullptr ? focusWidget : this;
    target->OnChar(utf8, length);
}

void ZVRootWidget::HandleTimer(u32 nowMs)
{
    if (timersDisabled)
        return;
    // A handler may register or unregister widgets; slots are never moved.
    for (u32 i = 0; i < timerList.GetCount(); ++i) {
        // Unregistered slots are null and skipped. The count is read again on each round, so a
        // widget appended by a handler is ticked in the same pass.
        if (ZVWidget* widget = timerList[i])
            widget->OnTimer(nowMs);
    }
}

void ZVRootWidget::RegisterTimerWidget(ZVWidget* widget, bool on)
{
    if (widget == nullptr)
        return;
    // Only widgets of this tree are listed: removal from the tree is what
    // clears a slot, so a foreign widget's slot would outlive the widget.
    if (on && widget->GetRootWidget() != this)
        return;
    if (!on) {
        // The slot is emptied rather than removed, since this may run from inside HandleTimer's
        // loop and shifting the entries would make it skip one.
        for (u32 i = 0; i < timerList.GetCount(); ++i) {
            if (timerList[i] == widget)
                timerList[i] = nullptr;
        }
        return;
    }
    // A second registration is ignored, which keeps a widget to one tick per pass.
    if (timerList.IndexOf(widget) >= 0)
        return;
    // Filling an emptied slot first keeps the list from growing when widgets register and
    // unregister repeatedly.
    const i32 freeSlot = timerList.IndexOf(nullptr);
    if (freeSlot >= 0)
        timerList[static_cast<u32>(freeSlot)] = widget;
    else
        timerList.Append(widget);
}

void ZVRootWidget::RegisterTimersForAllWidgetsOf(ZVWidget* widget, bool on)
{
    if (widget == nullptr)
        return;
    // With on set, a widget lacking kAttrTimer is unregistered instead, but its children are still
    // visited. With on false the whole subtree is unregistered.
    RegisterTimerWidget(widget, on && widget->IsAttrSet(kAttrTimer));
    for (u32 i = 0; i < widget->GetNumChildren(); ++i)
        RegisterTimersForAllWidgetsOf(widget->GetChildByIndex(static_cast<i32>(i)), on);
}

// Must be called while the subtree's widgets still exist, because the focus widget gets a SetFocus
// call from here. Each stored pointer is tested against the whole subtree, so removing a panel
// also drops a reference to a button deep inside it.
void ZVRootWidget::NotifyWillRemoveWidget(ZVWidget* widget)
{
    if (widget == nullptr)
        return;
    RegisterTimersForAllWidgetsOf(widget, false);
    if (IsInside(focusWidget, widget)) {
        focusWidget->SetFocus(false, true);
        focusWidget = nullptr;
    }
    if (IsInside(captureWidget, widget))
        captureWidget = nullptr;
    if (IsInside(hoverWidget, widget))
        hoverWidget = nullptr;
    if (IsInside(dropTarget, widget))
        dropTarget = nullptr;
    // This is what makes SignalAndSurvive answer false.
    if (IsInside(signalTarget, widget))
        signalTarget = nullptr;
    if (port != nullptr)
        port->EndEditBox(widget);
}

void ZVRootWidget::KillFocus()
{
    // The field is cleared first, so a focus notification caused by SetFocus finds nothing left to
    // clear.
    ZVWidget* focused = focusWidget;
    focusWidget = nullptr;
    if (focused != nullptr)
        focused->SetFocus(false, true);
}

void ZVRootWidget::OnChildWidgetNotify(eNotify notify, ZVWidget* child, void* data)
{
    // This is where focusWidget gets a new widget; HandlePress and the Tab handling just call
    // SetFocus and rely on the notification arriving here.
    if (notify == kNotifyFocus && child != nullptr) {
        if (child->HasFocus()) {
            ZVWidget* previous = focusWidget;
            // The new widget is stored before the old one loses its focus. The old one's
            // notification then no longer matches focusWidget and does not clear it.
            focusWidget = child;
            if (previous != nullptr && previous != child)
                previous->SetFocus(false, true);
        } else if (child == focusWidget) {
            focusWidget = nullptr;
        }
    }
    ZVWidget::OnChildWidgetNotify(notify, child, data);
}

ZVModalLayer* ZVRootWidget::BeginModal(eModalFlag level)
{
    // A recycled node brings its layer along, so a new layer is created just when the free list is
    // empty.
    ModalNode* node = freeNodes;
    if (node != nullptr)
        freeNodes = node->next;
    else
        node = new ModalNode{new ZVModalLayer, 0, nullptr};
    node->level = level;
    node->next = modalStack;
    modalStack = node;
    // Without this, keys would keep going to a widget beneath the new layer.
    KillFocus();
    node->layer->SetRect(GetClientRect(), false);
    AddChild(node->layer, false);
    return node->layer;
}

void ZVRootWidget::EndModal(eModalFlag level)
{
    ModalNode* node = modalStack;
    // Ends at most one layer per call: a layer of level 2 stays open for EndModal(1) and closes
    // for EndModal(2) or higher.
    if (node == nullptr || node->level > level)
        return;
    ZVModalLayer* layer = node->layer;
    while (ZVWidget* child = layer->GetChildByIndex(0)) {
        child->OnEndModal();
        // The child may have deleted or moved itself; only its address is compared.
        if (layer->GetChildByIndex(0) != child)
            continue;
        layer->RemoveChild(child, false);
        // If the child could not be removed, the loop would meet it again without end, so it stops
        // here.
        if (layer->GetChildByIndex(0) == child)
            break;
    }
    modalStack = node->next;
    // The layer stays with its node for the next BeginModal; the destructor deletes both.
    node->next = freeNodes;
    freeNodes = node;
    RemoveChild(layer, true);
    captureWidget = nullptr;
    if (ZVWidget* hovered = hoverWidget) {
        // Cleared before the leave is sent, so the next mouse move enters whatever is then under
        // the pointer afresh. No mouse position is at hand here, hence (-1, -1).
        hoverWidget = nullptr;
        ZVPoint away{-1, -1};
        hovered->OnMouseLeave(away, 0);
        hovered->SignalWidgetNotification(kNotifyMouseLeave, &away);
    }
}

u32 ZVRootWidget::PrepareDrawContextForModal(ZVDrawContext* context, ZVWidget* widget)
{
    if (modalStack == nullptr || widget == nullptr)
        return 0;
    // Finds the layer that holds widget; null means it lies outside them all. With layers A, B and
    // C from the top, a widget in C is clipped against A and B, one in A against none, and one
    // outside against all three.
    const ModalNode* holder = modalStack;
    while (holder != nullptr && !IsInside(widget, holder->layer))
        holder = holder->next;
    if (holder == modalStack)
        return 0;
    const ZVRect area = widget->GetAbsRect();
    u32 pushed = 0;
    for (const ModalNode* node = modalStack; node != holder; node = node->next) {
        for (u32 i = 0; i < node->layer->GetNumChildren(); ++i) {
            // The layer's children are excluded rather than the layer, which is as large as the
            // root and would cut away everything.
            const ZVWidget* child = node->layer->GetChildByIndex(static_cast<i32>(i));
            if (child == nullptr || !child->GetAbsRect().Overlaps(area))
                continue;
            context->PushExcludeClipRect(child->GetAbsRect());
            ++pushed;
        }
    }
    return pushed;
}

void ZVRootWidget::LeaveDropTarget(ZVDragDropData& source, ZVDragDropData& data)
{
    ZVWidget* target = dropTarget;
    // Cleared before the call, so one target is not told twice if its handler leads back here.
    // With no target this does nothing, so callers need not check.
    dropTarget = nullptr;
    if (target != nullptr)
        target->OnDropLeaving(source, data);
}

void ZVRootWidget::HandleDropTracking(const ZVPoint& point, u8 modifiers, ZVDragDropData& source, ZVDragDropData& data,
                                      u8 allowedActions, ZVDragAction& action)
{
    // Cleared up front, so a point without a drop target reports no action.
    action.Clear();
    ZVWidget* target = WidgetFromPoint(point, kEligibleDrop);
    if (target == nullptr) {
        LeaveDropTarget(source, data);
        return;
    }
    const bool entered = target != dropTarget;
    if (entered) {
        LeaveDropTarget(source, data);
        dropTarget = target;
    }
    target->OnDropTracking(entered, LocalPoint(target, point), modifiers, source, data, allowedActions, action);
}

void ZVRootWidget::HandleDropLeaving(ZVDragDropData& source, ZVDragDropData& data)
{
    LeaveDropTarget(source, data);
}

bool ZVRootWidget::HandleDrop(const ZVPoint& point, ZVDragDropData& source, ZVDragDropData& data,
                              const ZVDragAction& action)
{
    // Hit tested afresh, so a drop does not depend on an earlier tracking call.
    ZVWidget* target = WidgetFromPoint(point, kEligibleDrop);
    return target != nullptr && target->OnDrop(LocalPoint(target, point), source, data, action);
}

bool ZVRootWidget::DoDragDrop(ZVDragDropData& source, ZVDragDropData& data, u8 allowedActions, ZVImage* dragImage,
                              const ZVPoint& imageOffset, ZVDragAction* result,
                              ZVWindowPort::DragCursorCallback cursorCallback, void* context)
{
    dropTarget = nullptr;
    if (port == nullptr)
        return false;
    const bool succeeded =
        port->DoDragDrop(source, data, allowedActions, dragImage, imageOffset, result, cursorCallback, context);
    // A capture left from the press that began the drag would make HandleMove treat later moves as
    // drags.
    captureWidget = nullptr;
    LeaveDropTarget(source, data);
    return succeeded;
}

void ZVRootWidget::AcceptDrops(bool accept)
{
    if (port != nullptr)
        port->AcceptDrops(accept);
}

void ZVRootWidget::SizeToFitChildren(u32 extraWidth, u32 extraHeight)
{
    SetRectToFit(false);
    ZVRect rect = GetRect();
    // The extra is capped at the room left below INT32_MAX: with right at 100 at most INT32_MAX -
    // 100 is added. Counting a negative right as 0 keeps the cap itself within i32.
    rect.right += static_cast<i32>(std::min<u32>(extraWidth, INT32_MAX - std::max(rect.right, 0)));
    rect.bottom += static_cast<i32>(std::min<u32>(extraHeight, INT32_MAX - std::max(rect.bottom, 0)));
    SetRect(rect, false);
    if (port != nullptr)
        port->SetSize(rect.Width(), rect.Height());
    Redraw();
}

u32 ZVRootWidget::GetTypeID() const
{
    return QvFourCC("root");
}

void ZVRootWidget::OnDraw(ZVDrawContext* context)
{
    context->FillRect(GetClientRect(), bgColor);
}

// Left empty on purpose of the override: the base class's step after the children is not run for
// the root.
void ZVRootWidget::OnPostChildDraw(ZVDrawContext*) {}
