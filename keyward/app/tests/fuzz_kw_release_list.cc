// Loads arbitrary bytes as a release list: what loads must hold only entries
// with releases, sorted as the reader sorts them, and a supported set that is
// never empty. The same bytes parsed into a tree are then written out, which
// brings every derived attribute into its element's map. The bytes go through
// a scratch file, as a list from the server or the cache does.
#include "QvMemoryFile.h"
#include "QvReleaseListElement.h"
#include "QvTempFolder.h"
#include "QvTndrDevice.h"
#include "QvTndrReleaseDB.h"
#include "QvXMLParser.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

const std::string& ScratchFile()
{
    static const QvTempFolder folder;
    static const std::string path = folder / "list.cfg";
    return path;
}

void CheckLoaded(QvTndrReleaseDB& db)
{
    const std::vector<QvTndrReleaseDB::SOFTWARE> software = db.GetSoftware();
    for (size_t i = 0; i < software.size(); ++i) {
        if (software[i].releases.empty() || (i > 0 && software[i - 1].type > software[i].type))
            std::abort();
        for (size_t r = 1; r < software[i].releases.size(); ++r)
            if (software[i].releases[r - 1].version < software[i].releases[r].version)
                std::abort();
    }
    if (QvTndrDevice::GetSupportedDeviceCount() == 0)
        std::abort();
}

void WriteTree(const u8* data, size_t size)
{
    QvReleaseListFactory factory;
    QvXMLObject* parsed = nullptr;
    if (QvFailed(QvXMLParser::ParseMemory(data, long(size), &factory, parsed, true, true)))
        return;
    const std::unique_ptr<QvXMLObject> root(parsed);
    QvMemoryFile stream;
    if (QvFailed(stream.Open(false, 0, true, true)))
        std::abort();
    static_cast<void>(QvXMLParser::Write(&stream, root.get()));  // names that are not XML names refuse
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
    if (QvSucceeded(db.LoadXML(ScratchFile().c_str())))
        CheckLoaded(db);
    WriteTree(data, size);
    return 0;
}
