/*
 * Fills a test bundle's resources folder from the source tree; file system errors leave as
 * exceptions.
 */
#include "QvMainWindowResources.h"

#include <filesystem>

std::string QvCopyMainWindowResources(const std::string& bundlePath)
{
    namespace fs = std::filesystem;
    const std::string resources = bundlePath + "/Contents/Resources/";
    // Copies only the folder's direct files and throws if one already exists, unlike the pictures
    // below, which overwrite.
    fs::copy(QV_TANDREL_RESOURCES_DIR "/main", resources + "main");
    fs::copy(QV_TANDREL_RESOURCES_DIR "/icons", resources + "icons");
    for (const auto& picture : fs::directory_iterator(QV_TANDREL_RESOURCES_DIR)) {
        if (picture.path().extension() == ".png")
            fs::copy_file(picture.path(), resources + picture.path().filename().string(),
                          fs::copy_options::overwrite_existing);
    }
    return resources;
}
