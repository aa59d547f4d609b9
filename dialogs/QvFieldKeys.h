// What a key pressed in an edit or combo field means to the dialog layer:
// typing (a character, Backspace, Delete), Return or Enter (which ends the
// field's editing), or neither (Tab, arrows, function and modifier keys).
#pragma once

#include <gtk/gtk.h>

enum class QvFieldKey { kOther, kTyping, kEnter };

QvFieldKey QvClassifyFieldKey(guint keyval);
