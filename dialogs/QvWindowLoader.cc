/*
 * Builds a window from an interface file and hands it out together with its builder only after the
 * named object and the command properties have passed their checks. Each way of failing fills
 * reason and goes through Discard, so no half-built window stays behind.
 */
#include "QvWindowLoader.h"

#include "QvCommandWidget.h"

std::optional<QvWindowLoader::Loaded> QvWindowLoader::Load(const std::string& path, const char* windowName,
                                                           std::string& reason)
{
    GtkBuilder* builder = gtk_builder_new();
    GError* error = nullptr;
    if (!gtk_builder_add_from_file(builder, path.c_str(), &error)) {
        reason = error->message;
        g_error_free(error);
        Discard(builder);
        return std::nullopt;
    }
    GObject* object = gtk_builder_get_object(builder, windowName);
    if (object == nullptr)
        reason = "the file holds no object of that id";
    else if (!GTK_IS_WINDOW(object))
        reason = std::string("the object is a ") + G_OBJECT_TYPE_NAME(object) + ", not a GtkWindow";
    else
        reason = CheckCommands(builder);
    // Each branch above assigns reason, so text the caller left in it cannot count as a failure
    // here.
    if (!reason.empty()) {
        Discard(builder);
        return std::nullopt;
    }
    return Loaded{builder, GTK_WINDOW(object)};
}

void QvWindowLoader::Discard(GtkBuilder* builder)
{
    // The list holds no references of its own: the builder keeps the objects alive while windows
    // are destroyed, so it is released last. Releasing it alone would leave the toplevels, which
    // GTK itself also holds.
    GSList* objects = gtk_builder_get_objects(builder);
    for (GSList* at = objects; at != nullptr; at = at->next) {
        if (GTK_IS_WINDOW(at->data) && gtk_widget_get_parent(GTK_WIDGET(at->data)) == nullptr)
            gtk_widget_destroy(GTK_WIDGET(at->data));
    }
    g_slist_free(objects);
    g_object_unref(builder);
}

std::string QvWindowLoader::CheckCommands(GtkBuilder* builder)
{
    std::string refused;
    GSList* objects = gtk_builder_get_objects(builder);
    for (GSList* at = objects; at != nullptr && refused.empty(); at = at->next) {
        GObject* object = G_OBJECT(at->data);
        if (QvCommandWidget::CommandSignal(object) != nullptr && !QvCommandWidget::CommandOf(object))
            refused = std::string("the command of '") + gtk_buildable_get_name(GTK_BUILDABLE(object)) +
                      "' is not four characters";
    }
    g_slist_free(objects);
    return refused;
}
