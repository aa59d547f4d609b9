/*
 * Turns a C string into valid UTF-8, with null giving empty.
 */
#include "QvUtf8ForGtk.h"

#include <glib.h>

std::string QvUtf8ForGtk(const char* text)
{
    if (text == nullptr)
        return {};
    gchar* valid = g_utf8_make_valid(text, -1);
    std::string result(valid);
    g_free(valid);
    return result;
}
