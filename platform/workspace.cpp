/*
 * Hands desktop work to GIO: moving items to the Trash, asking the file manager to show one,
 * launching a URL's handler and giving an item a custom icon. The calls block the caller and
 * report failure as a plain false, since the GError is freed without being passed on. An icon ends
 * up in two places: a PNG copy in the container and a URI to it in the item's metadata, so the
 * copy has to stay for as long as items name it.
 */
#include "platform/workspace.h"

#include <gio/gio.h>

#include <string>

#include "platform/file_manager.h"
#include "platform/home.h"
#include "platform/imaging.h"
#include "platform/paths.h"

namespace platform::workspace {

namespace {

// A name that would make the path the folder itself or one above it.
bool names_an_item(TextView name) {
    const Text last = paths::last_path_component(name);
    return !last.empty() && last != u"/" && last != u"." && last != u"..";
}

bool trash(const Text& path) {
    GFile* file = g_file_new_for_path(paths::to_fs(path).c_str());
    GError* error = nullptr;
    const bool ok = g_file_trash(file, nullptr, &error);
    if (error) g_error_free(error);
    g_object_unref(file);
    return ok;
}

}  // namespace

bool recycle(TextView source_directory, const std::vector<Text>& files) {
    // An empty list is a success; a failure is remembered while the loop goes on.
    bool all = true;
    for (const Text& name : files) {
        // One refused item does not keep the others out of the Trash.
        if (!names_an_item(name) || !trash(paths::appending_path_component(source_directory, name))) all = false;
    }
    return all;
}

}  // namespace platform::workspace

namespace platform::workspace {

namespace {

constexpr int kBusTimeoutMs = 2000;

// A failed query counts as "not writable", so the caller stops before it decodes or writes
// anything.
bool has_writable_namespace(GFile* file, const char* name) {
    GFileAttributeInfoList* list = g_file_query_writable_namespaces(file, nullptr, nullptr);
    if (!list) return false;
    bool found = false;
    for (int k = 0; k < list->n_infos; ++k) found = found || g_strcmp0(list->infos[k].name, name) == 0;
    g_file_attribute_info_list_unref(list);
    return found;
}

}  // namespace

bool select_file(TextView path) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        g_clear_error(&error);
        return false;
    }
    GFile* file = g_file_new_for_path(paths::to_fs(path).c_str());
    gchar* uri = g_file_get_uri(file);
    g_object_unref(file);
    const gchar* uris[] = {uri, nullptr};
    // The "^as" part of the format reads a null-terminated string array, which is why `uris` ends
    // in nullptr. The variant copies the strings, and the call takes over the floating variant, so
    // only `uri`, `bus` and the reply are released here.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMs, nullptr, &error);
    g_free(uri);
    g_object_unref(bus);
    if (!reply) {
        g_clear_error(&error);
        return false;
    }
    g_variant_unref(reply);
    return true;
}

bool open_url(TextView url_text) {
    GError* error = nullptr;
    const bool ok = g_app_info_launch_default_for_uri(utf8_from_text(url_text).c_str(), nullptr, &error);
    g_clear_error(&error);
    return ok;
}

bool set_custom_icon(TextView path, const std::vector<std::uint8_t>& image) {
    GFile* file = g_file_new_for_path(paths::to_fs(path).c_str());
    // Ask first: without the metadata service there is nothing to keep a copy for.
    if (!g_file_query_exists(file, nullptr) || !has_writable_namespace(file, "metadata")) {
        g_object_unref(file);
        return false;
    }
    const auto source = imaging::ImageSource::create(image);
    const auto icon = source ? imaging::icon_png(*source, kCustomIconSize) : std::nullopt;
    if (!icon) {
        g_object_unref(file);
        return false;
    }
    const std::vector<std::uint8_t>& png = *icon;
    // Named by its contents, so that one image set on many items is kept once.
    gchar* digest = g_compute_checksum_for_data(G_CHECKSUM_SHA256, png.data(), png.size());
    const Text copy = home::container_path(text_from_utf8(std::string("Icons/") + digest + ".png"));
    g_free(digest);
    // Noted before the write, because a copy that was already there may be the icon of other items
    // and must survive a failure below.
    const bool existed = file_manager::file_exists(copy);
    bool ok = existed || (file_manager::create_directory(paths::deleting_last_path_component(copy)) &&
                          file_manager::write_file_atomically(
                              copy, std::string_view(reinterpret_cast<const char*>(png.data()), png.size())));
    if (ok) {
        // This `icon` hides the optional above, which still owns the bytes `png` refers to. The
        // attribute goes on `file`, the item itself; if that fails, a copy written by this call is
        // removed again.
        GFile* icon = g_file_new_for_path(paths::to_fs(copy).c_str());
        gchar* uri = g_file_get_uri(icon);
        g_object_unref(icon);
        GError* error = nullptr;
        ok = g_file_set_attribute_string(file, "metadata::custom-icon", uri, G_FILE_QUERY_INFO_NONE, nullptr, &error);
        g_clear_error(&error);
        g_free(uri);
        if (!ok && !existed) file_manager::remove_item(copy);
    }
    g_object_unref(file);
    return ok;
}

}  // namespace platform::workspace
