/*
 * Joins a GTK view to the widget tree. Input the view reports goes to the root widget, while
 * widgets take the draw context, paint into the off-screen bitmap and ask for a redraw, upon which
 * Draw copies the bitmap to the screen. A size change replaces the bitmap before the tree is laid
 * out again, because the root redraws into it. Posted messages travel through the channel to the
 * view and reach the registered handlers through HandleMsg. At most one text widget at a time is
 * tied to the view's native edit box, and it must be let go before it leaves the tree.
 */
#include "ZVWindowPortZVView.h"

#include "ZVBitmapCapture.h"
#include "ZVCursors.h"
#include "ZVEditBox.h"
#include "ZVImage.h"
#include "ZVTextEditWidget.h"
#include "ZVView.h"

#include <algorithm>

// The channel delivers to the view, not to the port, so its receiver is the object that owns this
// one. The bitmap is made before the root, so the port handed to the root's constructor already
// has a draw context attached.
ZVWindowPortZVView::ZVWindowPortZVView(ZVView& view, i32 width, i32 height)
    : view(view),
      channel(ZVMsgChannel::Create(
          [](const MsgDataObj& message, void* to) { static_cast<ZVView*>(to)->DeliverMsg(message); }, &view))
{
    MakeBitmap(width, height);
    root = std::make_unique<ZVRootWidget>(this, width, height);
}

ZVWindowPortZVView::~ZVWindowPortZVView()
{
    // Closed first, because threads may still hold the channel and post to it while the members
    // below come down.
    channel->Close();
    // Passing the engaged widget itself makes the walk match at its first step; with none engaged
    // nothing happens. It needs the tree, so it runs before the root goes.
    EndEditBox(editWidget);
    // The tree may still draw while it comes down, so it goes before the bitmap.
    root.reset();
    drawContext.Detach();
    bitmap.reset();
    // These cursors are made on first use, so some may still be null here.
    for (GdkCursor* cursor : {customCursor, copyCursor, noDropCursor}) {
        if (cursor != nullptr)
            g_object_unref(cursor);
    }
}

// Replaces the bitmap and points the draw context at the new one. The context is detached first,
// since the assignment destroys the bitmap it was attached to. Negative sizes become 0; cast
// directly, -1 would ask for 4294967295 pixels.
void ZVWindowPortZVView::MakeBitmap(i32 width, i32 height)
{
    drawContext.Detach();
    bitmap =
        std::make_unique<BitmapContext>(static_cast<u32>(std::max(width, 0)), static_cast<u32>(std::max(height, 0)));
    drawContext.Attach(bitmap->GetCGContext(), bitmap->GetHeight());
}

void* ZVWindowPortZVView::GetPlatformHandle()
{
    return view.GetWidget();
}

void* ZVWindowPortZVView::GetPlatformWindowHandle()
{
    GtkWidget* toplevel = gtk_widget_get_toplevel(view.GetWidget());
    return GTK_IS_WINDOW(toplevel) ? toplevel : nullptr;
}

void ZVWindowPortZVView::SetSize(i32 width, i32 height)
{
    view.RequestSize(width, height);
}

// Hands out the one draw context to one taker at a time: a second call before ReleaseDrawContext
// gets null, so callers must check. The origin is reset so that a taker does not inherit an offset
// set by the one before.
ZVDrawContext* ZVWindowPortZVView::AcquireDrawContext()
{
    if (contextTaken)
        return nullptr;
    contextTaken = true;
    drawContext.ResetOrigin();
    return &drawContext;
}

void ZVWindowPortZVView::ReleaseDrawContext()
{
    contextTaken = false;
}

void ZVWindowPortZVView::Invalidate(const ZVRect* rect)
{
    view.QueueDraw(rect);
}

// Blocks until the drag is over, with BeginDrag and EndDrag bracketing the whole run. StartDrag
// spins a nested main loop, so other events are handled before it returns. The allowed actions are
// converted to GTK's side and the final one back; action stays untouched when the drag fails.
bool ZVWindowPortZVView::DoDragDrop(ZVDragDropData& localData, ZVDragDropData& pasteboardData, u8 allowedActions,
                                    ZVImage* image, const ZVPoint& grabPoint, ZVDragAction* action,
                                    DragCursorCallback cursorCallback, void* context)
{
    BeginDrag(localData, pasteboardData, cursorCallback, context);
    cairo_surface_t* picture = CreateNSImageFromZVImage(image, 0.35);
    u32 finalOperation = 0;
    const bool succeeded =
        view.StartDrag(ZVDragOpToNS(allowedActions), pasteboardData, picture, grabPoint, &finalOperation);
    if (succeeded && action != nullptr) {
        action->Clear();
        action->action = NSDragOpToZV(finalOperation);
    }
    EndDrag();
    cairo_surface_destroy(picture);
    return succeeded;
}

void ZVWindowPortZVView::AcceptDrops(bool accept)
{
    view.SetAcceptsDrops(accept);
}

cairo_surface_t* ZVWindowPortZVView::CreateNSImageFromZVImage(ZVImage* image, double alpha)
{
    cairo_surface_t* source = image != nullptr ? image->GetPlatformImage() : nullptr;
    // A missing image and an image without a surface both end here. New Cairo image surfaces start
    // fully clear, so nothing shows under the pointer, yet the caller still has a surface to
    // destroy.
    if (source == nullptr)
        return cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    cairo_surface_t* surface =
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(image->GetWidth()), int(image->GetHeight()));
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_surface(cr, source, 0, 0);
    cairo_paint_with_alpha(cr, alpha);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    return surface;
}

// Each case leaves cursor either null or holding a reference of its own: the cached pictures get
// an extra one, NewCursor returns one. That is why the single unref at the end fits all three. A
// picture that could not be made stays null and is tried again next time.
void ZVWindowPortZVView::ShowDragCursor(eDragCursor picture, ZVCursorType type)
{
    GdkDisplay* display = gtk_widget_get_display(view.GetWidget());
    GdkCursor* cursor = nullptr;
    switch (picture) {
    case eDragCursor::kCopy:
        if (copyCursor == nullptr)
            copyCursor = ZVCreateDragCursor(display, ZVDragCursorPicture::kCopy);
        cursor = copyCursor != nullptr ? GDK_CURSOR(g_object_ref(copyCursor)) : nullptr;
        break;
    case eDragCursor::kNoDrop:
        if (noDropCursor == nullptr)
            noDropCursor = ZVCreateDragCursor(display, ZVDragCursorPicture::kNoDrop);
        cursor = noDropCursor != nullptr ? GDK_CURSOR(g_object_ref(noDropCursor)) : nullptr;
        break;
    case eDragCursor::kType: cursor = NewCursor(type); break;
    }
    view.ShowMomentaryCursor(cursor);
    if (cursor != nullptr)
        g_object_unref(cursor);
}

bool ZVWindowPortZVView::PostMsg(u32 message, void* data)
{
    static_cast<void>(channel->Post(message, data));  // the port is alive, so the channel is open
    return true;
}

void ZVWindowPortZVView::SetMsgHandler(MsgCallback callback, void* context)
{
    msgCallback = callback;
    msgCallbackContext = context;
}

void ZVWindowPortZVView::SetMsgHandler(IMsgHandler* handler, void* context)
{
    msgHandler = handler;
    msgHandlerContext = context;
}

ZVImage* ZVWindowPortZVView::CaptureImage(const ZVRect& rect)
{
    if (bitmap == nullptr)
        return nullptr;
    // Finishes pending Cairo drawing, so the pixels copied next are up to date.
    cairo_surface_flush(cairo_get_target(bitmap->GetCGContext()));
    return ZVCaptureBitmapRect(*bitmap, rect);
}

// Opens the native edit box over a widget, dressed in the look of its cell. The call is ignored
// while another widget is engaged or the box is still busy.
void ZVWindowPortZVView::EngageEditBox(ZVTextEditWidget* widget)
{
    ZVEditBox* box = view.GetEditBox();
    if (widget == nullptr || box == nullptr || editWidget != nullptr || box->IsEngaged())
        return;
    const ZVTextCell& cell = widget->GetCell();
    ZVEditBoxStyle style;
    const ZVPoint at = widget->GetAbsPos();
    // The content rectangle is moved by the widget's absolute position: 2,2 to 98,18 in a widget
    // at 30,40 becomes 32,42 to 128,58.
    style.rect = widget->GetContentRect();
    style.rect.left += at.x;
    style.rect.right += at.x;
    style.rect.top += at.y;
    style.rect.bottom += at.y;
    style.text = cell.GetText() != nullptr ? cell.GetText() : "";
    style.font = cell.GetFont();
    style.fontSize = cell.GetFontSize();
    style.textColour = cell.GetTextColor();
    style.backColour = widget->GetBgColor();
    style.alignment = cell.GetAlignment();
    // The limit is unsigned, so it is capped before the cast: 0xFFFFFFFF becomes 2147483647
    // instead of -1.
    style.textLimit = static_cast<i32>(std::min<u32>(widget->GetTextLimit(), INT32_MAX));
    // Set before Engage, so text reported while the box opens would already find its widget; taken
    // back if the box refuses.
    editWidget = widget;
    if (!box->Engage(style))
        editWidget = nullptr;
}

// Ends the editing when the engaged widget is the removed one or lies anywhere below it, which the
// walk up the parents finds out. A null argument matches nothing. The pointer is cleared before
// Abandon, so a callback from the box can no longer reach the widget.
void ZVWindowPortZVView::EndEditBox(const ZVWidget* removed)
{
    for (const ZVWidget* at = editWidget; at != nullptr; at = at->GetParent()) {
        if (at == removed) {
            editWidget = nullptr;
            if (ZVEditBox* box = view.GetEditBox())
                box->Abandon();
            return;
        }
    }
}

// The caller owns the returned reference and must drop it; null means the cursor could not be
// made. Themed cursors are created anew on each call, the custom one is kept and shared.
GdkCursor* ZVWindowPortZVView::NewCursor(ZVCursorType type)
{
    GdkDisplay* display = gtk_widget_get_display(view.GetWidget());
    if (type != kZVCursorCustom)
        return ZVCreateCursor(display, type);
    if (customCursor == nullptr)
        customCursor = ZVCreateCursor(display, kZVCursorCustom);
    return customCursor != nullptr ? GDK_CURSOR(g_object_ref(customCursor)) : nullptr;
}

void ZVWindowPortZVView::SetCursor(ZVCursorType type)
{
    GdkCursor* cursor = NewCursor(type);
    view.SetCursor(cursor);
    if (cursor != nullptr)
        g_object_unref(cursor);
}

void ZVWindowPortZVView::HandleMouseDown(u32 clickCount, bool secondary, const ZVPoint& point, u8 modifiers)
{
    // Just the second press counts as a double click; a third or fourth in a row arrives as a
    // plain press again. The next argument is the button, 0 for primary and 1 for secondary.
    root->HandleMouseEvent(clickCount == 2 ? ZVRootWidget::kMouseDoubleClick : ZVRootWidget::kMouseDown,
                           secondary ? 1 : 0, point, modifiers);
}

void ZVWindowPortZVView::HandleMouseUp(bool secondary, const ZVPoint& point, u8 modifiers)
{
    root->HandleMouseEvent(ZVRootWidget::kMouseUp, secondary ? 1 : 0, point, modifiers);
}

void ZVWindowPortZVView::HandleMouseMove(const ZVPoint& point, u8 modifiers)
{
    root->HandleMouseEvent(ZVRootWidget::kMouseMove, 0, point, modifiers);
}

void ZVWindowPortZVView::HandleMouseWheel(i32 steps, const ZVPoint& point, u8 modifiers)
{
    // The wheel passes its signed steps in the argument that holds the button for presses.
    root->HandleMouseEvent(ZVRootWidget::kMouseWheel, steps, point, modifiers);
}

void ZVWindowPortZVView::HandleKeyDown(eZVKey key, u8 modifiers, bool repeat)
{
    root->HandleKeyEvent(repeat ? ZVRootWidget::kKeyRepeat : ZVRootWidget::kKeyDown, key, modifiers);
}

void ZVWindowPortZVView::HandleKeyUp(eZVKey key, u8 modifiers)
{
    root->HandleKeyEvent(ZVRootWidget::kKeyUp, key, modifiers);
}

void ZVWindowPortZVView::HandleCharEvent(const char* utf8, i32 length)
{
    root->HandleCharEvent(utf8, length);
}

void ZVWindowPortZVView::HandleTimer(u32 milliseconds)
{
    root->HandleTimer(milliseconds);
}

void ZVWindowPortZVView::HandleTextEntered(const char* text)
{
    if (editWidget != nullptr)
        editWidget->OnTextEntered(text);
}

void ZVWindowPortZVView::HandleTextUpdated(const char* text)
{
    if (editWidget != nullptr)
        editWidget->OnTextUpdate(text);
}

// Commits the current text if the widget wants to stay active, then tells it that the session is
// over. The local copy is what shows a removal during the commit: EndEditBox clears editWidget,
// the comparison fails, and the old pointer is not followed again.
void ZVWindowPortZVView::HandleTextSessionEnded()
{
    ZVTextEditWidget* widget = editWidget;
    if (widget == nullptr)
        return;
    if (widget->KeepActive())
        widget->OnTextEntered(widget->GetText());
    // A callback may have removed the widget, which ends the engagement.
    if (editWidget == widget) {
        widget->OnEditSessionEnded();
        editWidget = nullptr;
    }
}

// Both kinds of handler get the message, the callback first. The result comes from the handler
// object alone and is 0 without one.
i32 ZVWindowPortZVView::HandleMsg(const MsgDataObj& message)
{
    if (msgCallback != nullptr)
        msgCallback(message.theID, message.msgData, msgCallbackContext);
    if (msgHandler != nullptr)
        return msgHandler->OnWindowMsg(message.theID, message.msgData, msgHandlerContext);
    return 0;
}

void ZVWindowPortZVView::HandleSizeChange()
{
    const i32 width = view.GetWidth();
    const i32 height = view.GetHeight();
    // An unchanged size keeps the bitmap and what is drawn on it.
    if (bitmap == nullptr ||
        (static_cast<i32>(bitmap->GetWidth()) == width && static_cast<i32>(bitmap->GetHeight()) == height))
        return;
    // A context taken earlier belonged to the old bitmap, so the next taker must not be refused
    // because of it.
    contextTaken = false;
    MakeBitmap(width, height);
    root->SetRect(ZVRect{0, 0, width, height}, true);
    root->BroadcastMessage(kMsgSizeChanged, nullptr);
}

void ZVWindowPortZVView::Draw(cairo_t* cr)
{
    if (bitmap == nullptr)
        return;
    cairo_surface_t* surface = bitmap->CreateImage();
    if (surface == nullptr)
        return;
    cairo_surface_flush(surface);
    cairo_set_source_surface(cr, surface, 0, 0);
    // SOURCE replaces what GTK has already painted, alpha included, where the default operator
    // would blend over it.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_surface_destroy(surface);
}
