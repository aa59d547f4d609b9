// Installed-software detection: whether one of the maker's applications is
// installed and which version, for the main window's application rows. The
// applications are pseudo-bundles in the maker's folder
// (QvSystemUtils::GetApplicationsFolder()), in the per-title folder inside
// it, or, for the titles of QvInstalledTitles.h, wherever their bundle
// identifier is found two levels deep. Versions are packed QvVersion values;
// 0 is unknown. UI thread (reads theApp).
#pragma once

#include "QvBundle.h"
#include "QvTypes.h"

#include <memory>
#include <vector>

// The updater's own title, answered from the running program.
inline constexpr const char* kQvTandrelTitle = "Quorvel Tandrel";

// True when the application of title was found; version is set to 0 first in
// every case and stays 0 when its bundle names no readable version.
[[nodiscard]] bool GetInstalledVersion(const char* title, u32& version);

// The first bundle whose CFBundleName equals title (letter case counts):
// true, with its CFBundleVersion parsed by QvVersion::SetVersionNum (0 when
// there is none). False with version 0 when no name is equal.
[[nodiscard]] bool FindBundleVersionByName(const std::vector<std::unique_ptr<QvBundle>>& bundles, const char* title,
                                           u32& version);

// Parses "major.minor.sub", optionally followed by a letter, more letters
// that are skipped and a build number ("4.1.2b3"); only the first 15
// characters after the second dot count. The minor number goes into the
// minor tens digit and the sub number into the units digit, so "4.1.2" packs
// as "4.12". A missing field counts 0. A number too wide for its field
// (major or build above 255, minor or sub above 15, any negative one) gives
// 0: the version is unknown rather than wrong.
void ParseVersionText(const char* text, u32& version);
