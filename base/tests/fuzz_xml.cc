// Parses arbitrary bytes into a full tree, attributes and data kept, and
// writes every tree that parses. The written text must parse again and write
// the very same bytes: the writer never produces a file the parser refuses.
#include "QvMemoryFile.h"
#include "QvTrace.h"
#include "QvXML.h"

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

namespace {

std::unique_ptr<QvXMLObject> Parse(const void* data, size_t size)
{
    QvXMLFactoryFull factory;
    QvXMLObject* root = nullptr;
    const QvResult result =
        QvXMLParser::ParseMemory(data, long(size), &factory, root, /*keepData=*/true, /*keepAttributes=*/true);
    if (QvFailed(result) != (root == nullptr))
        std::abort();
    return std::unique_ptr<QvXMLObject>(root);
}

// The written text, or nothing when the writer refused a name. expat's
// Latin-1 decoder takes some name characters (U+00B5, for one) that its UTF-8
// name rules refuse, so a tree read from a Latin-1 document can hold a name
// that cannot be written back as UTF-8; any other failure is a fault.
std::optional<std::string> Write(QvXMLObject* root)
{
    QvMemoryFile stream;
    const void* data = nullptr;
    u64 size = 0;
    if (QvFailed(stream.Open(/*readOnly=*/false, 0, /*create=*/true, /*truncate=*/true)))
        std::abort();
    const QvResult written = QvXMLParser::Write(&stream, root);
    if (written == kQvErrInvalidParameter)
        return std::nullopt;
    if (QvFailed(written) || QvFailed(stream.GetData(data, size)))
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
    const std::optional<std::string> written = Write(root.get());
    if (!written)
        return 0;
    const std::unique_ptr<QvXMLObject> again = Parse(written->data(), written->size());
    if (!again || Write(again.get()) != written)
        std::abort();
    return 0;
}
