/*
 * Sorts a GDK key value into ending, typing or neither, with named keys decided before the general
 * character test.
 */
#include "QvFieldKeys.h"

QvFieldKey QvClassifyFieldKey(guint keyval)
{
    switch (keyval) {
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
    case GDK_KEY_ISO_Enter:
    case GDK_KEY_Linefeed:
        return QvFieldKey::kEnter;
    case GDK_KEY_Tab:
    case GDK_KEY_KP_Tab:
    case GDK_KEY_ISO_Left_Tab:
    case GDK_KEY_Left:
    case GDK_KEY_Up:
    case GDK_KEY_Right:
    case GDK_KEY_Down:
    case GDK_KEY_KP_Left:
    case GDK_KEY_KP_Up:
    case GDK_KEY_KP_Right:
    case GDK_KEY_KP_Down:
        return QvFieldKey::kOther;
    // Named here so that deleting counts as typing without depending on the character lookup.
    case GDK_KEY_BackSpace:
    case GDK_KEY_Delete:
    case GDK_KEY_KP_Delete:
        return QvFieldKey::kTyping;
    default:
        // A letter has a Unicode character and is typing; F1 has none, gives 0 and is kOther.
        return gdk_keyval_to_unicode(keyval) != 0 ? QvFieldKey::kTyping : QvFieldKey::kOther;
    }
}
