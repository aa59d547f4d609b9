// Parses arbitrary bytes into a full tree, attributes and data kept, and
// writes every tree that parses. The written text must parse again and write
// the very same bytes: the writer never produces a file the parser refuses.
#include "QvMemoryFile.h"
#include "QvTrace.h"
#include "QvXML.h"

#include <cstdlib>
#include <memory>
#include <string>

namespace {

std::unique_ptr<QvXMLObject> Parse(const void* data, size_t size)
{
    QvXMLFactoryFull factory;
    QvXMLObject* root = nullptr;
    const QvResult result = QvXMLParser::ParseMemory(data, long(size), &factory, root, true, true);
    if (QvFailed(result) != (root == nullptr))
        std::abort();
    return std::unique_ptr<QvXMLObject>(root);
}

std::string Write(QvXMLObject* root)
{
    QvMemoryFile stream;
    const void* data = nullptr;
    u64 size = 0;
    if (QvFailed(stream.Open(false, 0, true, true)) || QvFailed(QvXMLParser::Write(&stream, root)) ||
        QvFailed(stream.GetData(data, size)))
        std::abort();
    return std::string(static_cast<const char*>(data), size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size)
{
    QvSetConsoleTrace(false);
    const std::unique_ptr<QvXMLObject> root = Parse(data, size);
    if (!root)
        return 0;
    const std::string written = Write(root.get());
    const std::unique_ptr<QvXMLObject> again = Parse(written.data(), written.size());
    if (!again || Write(again.get()) != written)
        std::abort();
    return 0;
}
