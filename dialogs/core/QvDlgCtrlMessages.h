// The messages of IQvDlgCtrl::SendMsg, one set per control kind, so that
// every platform side answers the same numbers. a and b are SendMsg's two
// integers, x its first float, p and q its pointers; positions count from 0.
// A message answers 0 on success or -1 with its failure kept, unless it is
// said to answer a number.
#pragma once

#include "QvTypes.h"

struct QvPushButtonMsg {
    static constexpr u32 kSetDefault = 1;  // the window's default button (a non-zero) or not
};

struct QvEditFieldMsg {
    static constexpr u32 kSetReadOnly = 1;    // read-only (a non-zero) or editable
    static constexpr u32 kSetMaxLength = 2;   // at most a characters
    static constexpr u32 kSetDigitsOnly = 3;  // digits only (a non-zero) or any text
};

struct QvComboBoxMsg {
    static constexpr u32 kInsertItem = 1;   // the text p as an item at position a
    static constexpr u32 kRemoveItem = 2;   // item a
    static constexpr u32 kGetCount = 3;     // answers the item count
    static constexpr u32 kFindText = 4;     // answers the position of the item whose text is p
    static constexpr u32 kGetItemText = 5;  // item a's text into the buffer p of b bytes
};

struct QvPopupMenuMsg {
    static constexpr u32 kInsertItem = 1;   // at position a, text p, data q
    static constexpr u32 kRemoveItem = 2;   // item a
    static constexpr u32 kGetItem = 3;      // item a's text into the buffer p of b bytes, its data at q
    static constexpr u32 kSetItemText = 4;  // item a's text to p
    static constexpr u32 kSetItemData = 5;  // item a's data to q
    static constexpr u32 kGetCount = 6;     // answers the item count
    // Answers the position of the first item whose data is q (a non-zero) or
    // whose text is p (a zero); -1 when none.
    static constexpr u32 kFindItem = 7;
};

struct QvProgressBarMsg {
    static constexpr u32 kSetRange = 1;  // a to b
};

// Message 1 is not supported by sliders: it answers as any unknown message.
struct QvSliderMsg {
    static constexpr u32 kSetRange = 2;  // a to b
};

struct QvIconMsg {
    static constexpr u32 kShowIcon = 2;  // the icon whose four-character type is the text p
};

struct QvImageMsg {
    static constexpr u32 kShowPng = 1;  // the bundle's PNG named p; a and b are kept with it
};

struct QvTabControlMsg {
    static constexpr u32 kShowTab = 1;  // show (b 1) or hide (b 0) tab a
    static constexpr u32 kIsTabShown = 2;  // answers -1 when tab a is shown, 0 when it is hidden
};

struct QvListViewMsg {
    // A column at position a: b's low byte kColumnIcon or a text column, its
    // second byte the justification (kJustify…); x the width, p the title.
    static constexpr u32 kInsertColumn = 1;
    static constexpr u32 kDeleteColumn = 2;     // column a
    static constexpr u32 kSetColumnWidth = 3;   // column a's width to x
    static constexpr u32 kSetColumnTitle = 4;   // column a's header text to p
    static constexpr u32 kInsertRow = 5;        // at position a with the row data p
    static constexpr u32 kDeleteRow = 6;        // row a
    static constexpr u32 kGetRowData = 7;       // row a's row data stored at p
    static constexpr u32 kSetRowData = 8;       // row a's row data to p
    static constexpr u32 kFindRow = 9;          // answers the row whose row data is p
    static constexpr u32 kSetCellText = 10;     // row a, column b to p
    static constexpr u32 kGetRowCount = 11;     // answers the row count
    static constexpr u32 kGetColumnCount = 12;  // answers the column count
    // Answers column a's kind (kColumnIcon or kColumnText); -1 when unknown.
    static constexpr u32 kGetColumnKind = 13;
    static constexpr u32 kGetSelectedCount = 14;  // answers the number of selected rows
    static constexpr u32 kGetSelection = 15;      // the selected rows' positions into the i32 array p

    static constexpr u8 kColumnText = 0;
    static constexpr u8 kColumnIcon = 1;
    static constexpr u8 kJustifyLeft = 0;
    static constexpr u8 kJustifyCentre = 1;
    static constexpr u8 kJustifyRight = 2;
};
