// ZVWindowPort: what a widget tree needs of the window that hosts it: the
// draw context of its off-screen bitmap, invalidation, resizing, cursors,
// drags, the edit box and messages posted to the user-interface thread. The
// port owns the tree's root widget. Everything runs on the user-interface
// thread except PostMsg, which any thread may call. Also the key codes, the
// cursor types and the profiling pair of the toolkit.
#pragma once

#include "QvTypes.h"
#include "ZVTypes.h"

class ZVDrawContext;
class ZVDragDropData;
class ZVImage;
class ZVRootWidget;
class ZVTextEditWidget;
class ZVWidget;
struct ZVDragAction;

enum eZVKey : i32 {
    kZVKeyNone = 0,
    kZVKeyA = 1,  // letters A to Z are 1 to 26
    kZVKeyZ = 26,
    kZVKey0 = 27,  // digits 0 to 9 are 27 to 36
    kZVKey9 = 36,
    kZVKeySpace = 37,
    kZVKeyGrave = 38,
    kZVKeyMinus = 39,
    kZVKeyEquals = 40,
    kZVKeyLeftBracket = 41,
    kZVKeyRightBracket = 42,
    kZVKeyBackslash = 43,
    kZVKeySemicolon = 44,
    kZVKeyApostrophe = 45,
    kZVKeyComma = 46,
    kZVKeyPeriod = 47,
    kZVKeySlash = 48,
    kZVKeyTab = 49,
    kZVKeyEscape = 50,
    kZVKeyBackspace = 51,
    kZVKeyReturn = 52,
    kZVKeyForwardDelete = 54,
    kZVKeyHome = 55,
    kZVKeyEnd = 56,
    kZVKeyPageUp = 57,
    kZVKeyPageDown = 58,
    kZVKeyUp = 59,
    kZVKeyDown = 60,
    kZVKeyLeft = 61,
    kZVKeyRight = 62,
    kZVKeyHelp = 63,
    kZVKeyPadClear = 64,
    kZVKeyPad0 = 65,  // keypad digits 0 to 9 are 65 to 74
    kZVKeyPad9 = 74,
    kZVKeyPadDivide = 75,
    kZVKeyPadMultiply = 76,
    kZVKeyPadMinus = 77,
    kZVKeyPadPlus = 78,
    kZVKeyPadDecimal = 79,
    kZVKeyF1 = 80,  // F1 to F16 are 80 to 95
    kZVKeyF16 = 95,
};

enum ZVCursorType : i32 {
    kZVCursorArrow = 0,
    kZVCursorResizeUpDown = 2,
    kZVCursorResizeLeftRight = 3,
    kZVCursorOpenHand = 4,
    kZVCursorIBeam = 5,
    kZVCursorDisappearingItem = 6,
    kZVCursorCustom = 7,
};

// Modifier bits passed with input events.
enum eZVModifier : u8 {
    kZVModShift = 1,
    kZVModControl = 2,
    kZVModOption = 4,
    kZVModCommand = 8,
};

class ZVWindowPort {
public:
    class IMsgHandler {
    public:
        virtual ~IMsgHandler() = default;
        virtual i32 OnWindowMsg(u32 message, void* data, void* context) = 0;
    };
    using MsgCallback = void (*)(u32 message, void* data, void* context);
    using DragCursorCallback = ZVCursorType (*)(const ZVDragAction& action, void* context);

    virtual ~ZVWindowPort() = default;

    virtual void* GetPlatformHandle() = 0;
    virtual void* GetPlatformWindowHandle() = 0;
    virtual ZVRootWidget* GetRootWidget() = 0;
    virtual void SetSize(i32 width, i32 height) = 0;
    // Null while the context is taken; otherwise marks it taken with its
    // origin reset. Every successful acquisition is paired with a release.
    virtual ZVDrawContext* AcquireDrawContext() = 0;
    virtual void ReleaseDrawContext() = 0;
    // Null asks for the whole window.
    virtual void Invalidate(const ZVRect* rect) = 0;
    // Runs a drag to its end; true when it succeeded, with the final action
    // stored through action when given.
    virtual bool DoDragDrop(ZVDragDropData& localData, ZVDragDropData& pasteboardData, u8 allowedActions,
                            ZVImage* image, const ZVPoint& grabPoint, ZVDragAction* action,
                            DragCursorCallback cursorCallback, void* context) = 0;
    virtual void AcceptDrops(bool accept) = 0;
    // Any thread: queues the message for the user-interface thread.
    virtual bool PostMsg(u32 message, void* data) = 0;
    virtual void SetMsgHandler(MsgCallback callback, void* context) = 0;
    virtual void SetMsgHandler(IMsgHandler* handler, void* context) = 0;
    // A new opaque image (count 1, the caller's) of the bitmap's rectangle, or null.
    [[nodiscard]] virtual ZVImage* CaptureImage(const ZVRect& rect) = 0;
    // Lends the edit box to the widget; ignored while another one has it.
    virtual void EngageEditBox(ZVTextEditWidget* widget) = 0;
    // Called as removed leaves the tree: when the widget holding the edit
    // box is removed or lies inside it, the session ends without calling
    // that widget back.
    virtual void EndEditBox(const ZVWidget* removed) = 0;
    virtual void SetCursor(ZVCursorType type) = 0;
};

// Measures the time between the pair; with a label the line
// "<label>: <n> us" goes to the error stream. Answers the microseconds.
void ZVProfileStart();
i64 ZVProfileEnd(const char* label);
