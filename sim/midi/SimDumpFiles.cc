/*
 * Reads bounded files and writes dump files, passing failures back as false plus a reason in
 * error. SimWriteModelDump makes the folder, then lets the caller's function fill it, and is where
 * such a reason becomes a log line.
 */
#include "SimDumpFiles.h"

#include "SimModel.h"

#include "QvTrace.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sys/stat.h>

bool SimMakeDumpFolder(const std::string& folder, std::string& error)
{
    // An existing entry of that name counts as success, so a repeated dump reuses its folder. Only
    // the last part of the path is made; its parent must exist.
    if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
        error = folder + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool SimWriteDumpFile(const std::string& path, std::string_view bytes, std::string& error)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), std::streamsize(bytes.size()));
    file.close();
    // Tested after close, because buffered bytes may fail only when flushed. A failed open or
    // write also leaves the stream false, so one test covers all three.
    if (!file)
        error = path + ": cannot be written";
    return bool(file);
}

void SimWriteModelDump(const std::string& folder, const char* model, SimModelContext* context,
                       const std::function<bool(std::string& error)>& write)
{
    std::string error;
    if (SimMakeDumpFolder(folder, error) && write(error))
        return;
    const std::string line = std::string(model) + " dump not written: " + error;
    if (context != nullptr)
        context->Log(line);
    _Trace((line + "\n").c_str(), 2);
}

bool SimReadFileBytes(const std::string& path, size_t limit, std::vector<u8>& bytes, std::string& error)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = std::strerror(errno);
        return false;
    }
    // Sized to the limit first, then cut to what arrived: 10 bytes read under a limit of 4096
    // leave 10. Reaching the end early sets eof and fail but not bad, so a short file succeeds; a
    // longer one is cut at the limit.
    bytes.resize(limit);
    file.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(limit));
    if (file.bad()) {
        error = "cannot be read";
        return false;
    }
    bytes.resize(size_t(file.gcount()));
    return true;
}
