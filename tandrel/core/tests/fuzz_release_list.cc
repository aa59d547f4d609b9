// Loads arbitrary bytes as a release list and builds every list from what
// loads: the fix-up, the software list for a device with an extra id, the
// known-hardware list and the dated-release queries must neither fail nor
// leave the known-hardware list outside the supported ids. The bytes go
// through a scratch file, as a list from the server or the cache does.
#include "QvKnownHardware.h"
#include "QvTempFolder.h"
#include "QvTndrReleaseDB.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

const std::string& ScratchFile()
{
    static const QvTempFolder folder;
    static const std::string path = folder / "list.xml";
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size)
{
    std::FILE* file = std::fopen(ScratchFile().c_str(), "wb");
    if (file == nullptr || std::fwrite(data, 1, size, file) != size || std::fclose(file) != 0)
        std::abort();

    QvTndrReleaseDB db;
    if (QvFailed(db.Init("www.quorvel.invalid")))
        std::abort();
    db.BuildLists(0x80005, 0x700001);
    if (QvFailed(db.LoadXML(ScratchFile().c_str())))
        return 0;
    for (u32 i = 0; i < db.GetSoftwareCount(); ++i) {
        if (db.GetSoftware(i)->releases.GetCount() == 0)
            std::abort();
    }
    db.BuildHardwareList();
    const auto supported = GetSupportedHardwareIDs();
    for (u32 i = 0; i < GetKnownHardwareIDCount(); ++i) {
        if (!std::ranges::binary_search(supported, GetKnownHardwareID(i)))
            std::abort();
    }
    QvArray<u32> releaseIds(8, 8);
    QvArray<u32> hardwareIds(8, 8);
    db.GetReleasesSince(db.GetMostRecentReleaseDate() / 2, releaseIds, hardwareIds);
    return 0;
}
