/*
 * Finds a title by exact text in a constant table and returns a pointer into it, which stays valid
 * for the whole run; following a row's lookUpAs is left to the caller.
 */
#include "QvInstalledTitles.h"

#include <cstring>

namespace {

constexpr QvInstalledTitle kTitles[] = {
    {"Quorvel Keyward",
     {"com.quorvel.keyward", "com.quorvel.QvKeyward"},
     "CFBundleShortVersionString",
     QvInstalledTitle::Parser::kVersionText,
     nullptr},
    {"Quorvel Account Window", {nullptr, nullptr}, nullptr, QvInstalledTitle::Parser::kVersionText, "Quorvel Keyward"},
};

}  // namespace

const QvInstalledTitle* FindInstalledTitle(const char* title)
{
    if (title == nullptr)
        return nullptr;
    for (const QvInstalledTitle& row : kTitles) {
        if (std::strcmp(row.title, title) == 0)
            return &row;
    }
    return nullptr;
}
