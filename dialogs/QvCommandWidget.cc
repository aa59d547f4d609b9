/*
 * Implements one string property for widget classes that share no common base of their own. The
 * text is attached to each instance and the signal name to the class's type, both through GLib's
 * keyed data. Setting the property stores any text unchecked; only CommandOf parses it, so a
 * malformed command shows up there as none.
 */
#include "QvCommandWidget.h"

#include "QvCommandCode.h"

namespace {

// Starts at 1 because GObject reserves property id 0.
enum : guint { kPropertyCommand = 1 };

// An instance keeps its command text under this key, a class the quark of its signal.
GQuark TextKey()
{
    return g_quark_from_static_string("qv-command-text");
}

GQuark SignalKey()
{
    return g_quark_from_static_string("qv-command-signal");
}

const gchar* CommandText(GObject* object)
{
    return static_cast<const gchar*>(g_object_get_qdata(object, TextKey()));
}

void SetProperty(GObject* object, guint id, const GValue* value, GParamSpec* spec)
{
    if (id != kPropertyCommand) {
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
        return;
    }
    gchar* text = g_value_dup_string(value);
    // The object owns the copy: a new text frees the old one, and a null text removes the entry.
    g_object_set_qdata_full(object, TextKey(), text, text != nullptr ? g_free : nullptr);
}

void GetProperty(GObject* object, guint id, GValue* value, GParamSpec* spec)
{
    if (id != kPropertyCommand) {
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
        return;
    }
    g_value_set_string(value, CommandText(object));
}

}  // namespace

namespace QvCommandWidget {

void InstallProperty(GObjectClass* type, const char* signal, const char* blurb)
{
    // The signal is stored as a quark number inside the pointer, so nothing needs freeing. A null
    // signal becomes quark 0, which reads back as null.
    g_type_set_qdata(G_OBJECT_CLASS_TYPE(type), SignalKey(), GUINT_TO_POINTER(g_quark_from_static_string(signal)));
    type->set_property = SetProperty;
    type->get_property = GetProperty;
    g_object_class_install_property(type, kPropertyCommand,
                                    g_param_spec_string("command", "Command", blurb, nullptr,
                                                        GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
}

const char* CommandSignal(GObject* object)
{
    // Type data is not inherited, so a subclass of a command widget would get null here unless it
    // installed the property itself.
    return g_quark_to_string(GPOINTER_TO_UINT(g_type_get_qdata(G_OBJECT_TYPE(object), SignalKey())));
}

std::optional<u32> CommandOf(GObject* object)
{
    return QvCommandCode::Parse(CommandText(object));
}

}  // namespace QvCommandWidget
