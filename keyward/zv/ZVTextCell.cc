/*
 * Holds its own copy of a text and its style, and lays it out afresh on each draw or line count.
 * Draw and GetNumLines share CalcLineBreaks, so the count matches what is painted. That method
 * breaks a scratch copy into consecutive NUL-terminated lines, which DrawTextBlock then walks,
 * aligns and paints. Setters change one property and, if asked, redraw the owner, which the cell
 * points to but doesn't own.
 */
#include "ZVTextCell.h"

#include "ZVDrawContext.h"
#include "ZVUtf8.h"
#include "ZVWidget.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

// The font with its name cut to 127 bytes and always terminated.
ZVFont CopyFont(const ZVFont& from)
{
    ZVFont to;
    // The bounded length keeps a name without a terminator from being read past its array.
    const size_t nameBytes = strnlen(from.name, ZVFont::kNameBytes - 1);
    std::memcpy(to.name, from.name, nameBytes);
    to.family = from.family;
    to.style = from.style;
    return to;
}

// Null stays null, which CalcLineBreaks treats as no lines, unlike an empty text, which counts as
// one. The caller owns the array and frees it with delete[].
char* DuplicateText(const char* text)
{
    if (text == nullptr)
        return nullptr;
    const size_t bytes = std::strlen(text);
    char* copy = new char[bytes + 1];
    std::memcpy(copy, text, bytes + 1);
    return copy;
}

u32 TextWidth(ZVDrawContext* ctx, const char* from, const char* to)
{
    return ctx->GetTextWidth(from, static_cast<u32>(to - from));
}

}  // namespace

ZVTextCell::ZVTextCell(ZVWidget* owner, const char* text, const ZVFont& font, u32 size, const ZVColor& colour,
                       u8 alignment)
    : owner(owner),
      text(DuplicateText(text)),
      font(CopyFont(font)),
      fontSize(size),
      colour(colour),
      alignment(alignment)
{
}

// The text is duplicated because each cell deletes its own. The owner pointer is shared, so a
// redraw through the copy goes to the same widget.
ZVTextCell::ZVTextCell(const ZVTextCell& other)
    : owner(other.owner),
      text(DuplicateText(other.text)),
      font(CopyFont(other.font)),
      fontSize(other.fontSize),
      colour(other.colour),
      xOffset(other.xOffset),
      yOffset(other.yOffset),
      alignment(other.alignment),
      textLimit(other.textLimit)
{
}

ZVTextCell::~ZVTextCell()
{
    delete[] text;
}

void ZVTextCell::SetText(const char* newText, bool redraw)
{
    char* kept = nullptr;
    if (newText != nullptr) {
        const size_t bytes = std::strlen(newText);
        // The zero-filled buffer supplies the terminator when the text is cut. The cut falls
        // between characters: with a limit of 3 and a second character of two bytes, 4 bytes are
        // kept.
        kept = new char[bytes + 1]();
        const bool cut = textLimit != 0 && textLimit < ZVUtf8CountChars(newText);
        std::memcpy(kept, newText, cut ? ZVUtf8PrefixBytes(newText, textLimit) : bytes);
    }
    // The new text may be a part of the old one, so the old goes last.
    delete[] text;
    text = kept;
    RedrawOwner(redraw);
}

void ZVTextCell::SetFont(const ZVFont& newFont, bool redraw)
{
    font = CopyFont(newFont);
    RedrawOwner(redraw);
}

void ZVTextCell::SetFontSize(u32 size, bool redraw)
{
    fontSize = size;
    RedrawOwner(redraw);
}

void ZVTextCell::SetTextColor(const ZVColor& newColour, bool redraw)
{
    colour = newColour;
    RedrawOwner(redraw);
}

void ZVTextCell::SetAlignment(u8 newAlignment, bool redraw)
{
    alignment = newAlignment;
    RedrawOwner(redraw);
}

void ZVTextCell::SetOffset(i32 x, i32 y, bool redraw)
{
    xOffset = x;
    yOffset = y;
    RedrawOwner(redraw);
}

void ZVTextCell::SetDisabledOpacityScale(float scale, bool redraw)
{
    disabledOpacityScale = std::clamp(scale, 0.0f, 1.0f);
    RedrawOwner(redraw);
}

void ZVTextCell::SetTextLimit(u32 limit)
{
    // Stored before SetText runs, since that does the cutting by this field. Raising the limit
    // later doesn't bring back characters already cut.
    textLimit = limit;
    if (limit != 0 && ZVUtf8CountChars(text) > limit) {
        const std::unique_ptr<char[]> copy(DuplicateText(text));
        SetText(copy.get(), true);
    }
}

void ZVTextCell::GetOffset(i32* x, i32* y) const
{
    if (x != nullptr)
        *x = xOffset;
    if (y != nullptr)
        *y = yOffset;
}

u32 ZVTextCell::Draw(ZVDrawContext* ctx, const ZVRect& rect, bool enabled)
{
    return CalcLineBreaks(ctx, rect, true, enabled);
}

u32 ZVTextCell::GetNumLines(ZVDrawContext* ctx, const ZVRect& rect)
{
    return CalcLineBreaks(ctx, rect, false, true);
}

// Breaks greedily: a line takes words as long as they fit the rectangle's width. Rectangle height
// plays no part in the count, so lines below the bottom are counted as well.
u32 ZVTextCell::CalcLineBreaks(ZVDrawContext* ctx, const ZVRect& rect, bool draw, bool enabled)
{
    if (text == nullptr || ctx == nullptr)
        return 0;
    // Set before any measuring, as widths, ascent and descent come from the context's current
    // font.
    ctx->SetFont(font, fontSize);
    const i64 available = rect.Width();
    const size_t bytes = std::strlen(text);
    const bool wrap = (alignment & kWrap) != 0;
    // The text itself can be drawn without a scratch copy when wrapping is off, or when it has no
    // line feed and fits. Without wrapping, line feeds don't break the line.
    if (!wrap || (std::memchr(text, '\n', bytes) == nullptr && TextWidth(ctx, text, text + bytes) <= available)) {
        if (draw)
            DrawTextBlock(ctx, rect, enabled, text, 1);
        return 1;
    }

    // A blank after the text ends its last word like every other.
    const std::unique_ptr<char[]> buffer(new char[bytes + 2]);
    std::memcpy(buffer.get(), text, bytes);
    buffer[bytes] = ' ';
    buffer[bytes + 1] = '\0';

    static constexpr const char* kSeparators = " \n";
    char* lineStart = buffer.get();
    char* lastFit = nullptr;
    u32 lines = 0;
    char* separator = const_cast<char*>(qv_strchrs(lineStart, kSeparators));
    // lineStart is the start of the open line and lastFit the last blank up to which it fitted.
    // Take "aa bb cc" with room for five equal characters: the blanks at 2 and 5 fit, the one at 8
    // doesn't, so the blank at 5 becomes a NUL and "cc" is measured again from 6, giving two
    // lines.
    while (separator != nullptr) {
        const bool fits = TextWidth(ctx, lineStart, separator) <= available;
        if (fits && *separator != '\n') {
            lastFit = separator;
            separator = const_cast<char*>(qv_strchrs(separator + 1, kSeparators));
            continue;
        }
        if (!fits && lastFit != nullptr) {
            // The word at the separator moves to the next line, where it is
            // measured again.
            *lastFit = '\0';
            lineStart = lastFit + 1;
            lastFit = nullptr;
            ++lines;
            // The separator stays where it is, but lastFit is now null, so the next pass either
            // accepts the word or breaks after it; the loop can't stall.
            continue;
        }
        *separator = '\0';
        lineStart = separator + 1;
        lastFit = nullptr;
        ++lines;
        separator = const_cast<char*>(qv_strchrs(lineStart, kSeparators));
    }
    // Counts the line still open at the end. After a forced break at the added blank nothing is
    // left, so no empty line is added; a text ending in a line feed does gain one.
    if (*lineStart != '\0')
        ++lines;
    if (draw)
        DrawTextBlock(ctx, rect, enabled, buffer.get(), lines);
    return lines;
}

void ZVTextCell::DrawTextBlock(ZVDrawContext* ctx, const ZVRect& rect, bool enabled, const char* lines, u32 count)
{
    const i32 ascent = static_cast<i32>(ctx->GetTextAscent());
    const i32 descent = static_cast<i32>(ctx->GetTextDescent());
    ctx->PushClipRect(rect);
    // Descent counts between lines but not below the last. Three lines with ascent 12 and descent
    // 4 make 44; centred in a height of 100 they start at 28, with baselines at 40, 56 and 72.
    const i32 blockHeight = static_cast<i32>(count) * ascent + (static_cast<i32>(count) - 1) * descent;
    i32 top = rect.top;
    // The mask drops the horizontal and wrap bits. A block taller than the rectangle gets a
    // negative offset when centred and is clipped at both ends.
    switch (alignment & 0x70) {
    case kMiddle: top = rect.top + (rect.Height() - blockHeight) / 2; break;
    case kBottom: top = rect.bottom - blockHeight; break;
    default: break;
    }
    ZVColor drawColour = colour;
    // Scales a local copy, so the stored colour survives. The added half rounds to nearest: alpha
    // 255 at 0.33 becomes 84.
    if (!enabled)
        drawColour.alpha = static_cast<u8>(static_cast<int>(colour.alpha * disabledOpacityScale + 0.5f));

    i32 baseline = top + yOffset + ascent;
    const char* line = lines;
    for (u32 i = 0; i < count; ++i) {
        const auto length = static_cast<u32>(std::strlen(line));
        // Left-aligned lines need no measuring.
        i32 x = rect.left;
        switch (alignment & 0x0F) {
        case kCentre: x = rect.left + (rect.Width() - static_cast<i32>(ctx->GetTextWidth(line, length))) / 2; break;
        case kRight: x = rect.right - static_cast<i32>(ctx->GetTextWidth(line, length)); break;
        default: break;
        }
        // The offset shifts the text after alignment, while the clip stays on the unshifted
        // rectangle.
        ctx->DrawText({x + xOffset, baseline}, line, length, drawColour);
        baseline += ascent;
        if (i + 1 < count)
            baseline += descent;
        // Skips the terminator to the next line, so count must not exceed the lines really stored
        // there.
        line += length + 1;
    }
    ctx->PopClip();
}

void ZVTextCell::RedrawOwner(bool redraw)
{
    if (redraw && owner != nullptr)
        owner->Redraw();
}
