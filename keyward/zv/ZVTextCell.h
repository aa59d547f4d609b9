// ZVTextCell: a UTF-8 text laid out in a rectangle with a font, size, colour,
// alignment and offset, optionally wrapped at blanks and line feeds, dimmed
// for a disabled owner, and cut to a limit counted in characters. Not a
// widget: widgets embed it by value, and setters asked to redraw redraw the
// owner. User-interface thread only.
#pragma once

#include "QvTypes.h"
#include "ZVTypes.h"

class ZVDrawContext;
class ZVWidget;

class ZVTextCell {
public:
    // Alignment bits: horizontal in bits 0-3, vertical in bits 4-6, wrap in 7.
    enum eAlign : u8 {
        kLeft = 0x00,
        kCentre = 0x01,
        kRight = 0x02,
        kTop = 0x00,
        kMiddle = 0x10,
        kBottom = 0x20,
        kWrap = 0x80,
    };
    static constexpr float kDefaultDisabledOpacityScale = 0.33f;

    ZVTextCell(ZVWidget* owner, const char* text, const ZVFont& font, u32 size, const ZVColor& colour, u8 alignment);
    // Copies everything but the disabled opacity scale, which starts afresh.
    ZVTextCell(const ZVTextCell& other);
    ZVTextCell& operator=(const ZVTextCell&) = delete;
    ~ZVTextCell();

    void SetText(const char* text, bool redraw);
    void SetFont(const ZVFont& font, bool redraw);
    void SetFontSize(u32 size, bool redraw);
    void SetTextColor(const ZVColor& colour, bool redraw);
    void SetAlignment(u8 alignment, bool redraw);
    void SetOffset(i32 x, i32 y, bool redraw);
    // Clamped to 0..1.
    void SetDisabledOpacityScale(float scale, bool redraw);
    // Characters kept by later texts, 0 for no limit; cuts the current text.
    void SetTextLimit(u32 limit);
    void GetOffset(i32* x, i32* y) const;

    const char* GetText() const { return text; }
    const ZVFont& GetFont() const { return font; }
    u32 GetFontSize() const { return fontSize; }
    const ZVColor& GetTextColor() const { return colour; }
    u8 GetAlignment() const { return alignment; }
    float GetDisabledOpacityScale() const { return disabledOpacityScale; }
    u32 GetTextLimit() const { return textLimit; }

    // Both answer the number of lines of the text laid out in rect.
    u32 Draw(ZVDrawContext* ctx, const ZVRect& rect, bool enabled);
    u32 GetNumLines(ZVDrawContext* ctx, const ZVRect& rect);

private:
    u32 CalcLineBreaks(ZVDrawContext* ctx, const ZVRect& rect, bool draw, bool enabled);
    // Draws count consecutive NUL-terminated lines starting at lines.
    void DrawTextBlock(ZVDrawContext* ctx, const ZVRect& rect, bool enabled, const char* lines, u32 count);
    void RedrawOwner(bool redraw);

    ZVWidget* owner;
    char* text = nullptr;
    ZVFont font;
    u32 fontSize;
    ZVColor colour;
    i32 xOffset = 0;
    i32 yOffset = 0;
    u8 alignment;
    float disabledOpacityScale = kDefaultDisabledOpacityScale;
    u32 textLimit = 0;
};
