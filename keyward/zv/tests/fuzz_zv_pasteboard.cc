// Fuzz target: any bytes as drag data another program sent. The first byte
// picks the decoder (a URI list or length frames), the rest is the data.
// Checks: decoding stays within the input; what decodes encodes and decodes
// again to the same elements; a URI list gives only absolute paths as texts.
#include "ZVPasteboard.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

void Check(bool holds, const char* what)
{
    if (!holds) {
        std::fprintf(stderr, "pasteboard property broken: %s\n", what);
        std::abort();
    }
}

size_t TotalBytes(const std::vector<ZVPasteboard::Element>& elements)
{
    size_t total = 0;
    for (const ZVPasteboard::Element& element : elements)
        total += element.bytes.size();
    return total;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const bool uriList = (data[0] & 1) != 0;
    const uint8_t* bytes = data + 1;
    const size_t length = size - 1;
    if (uriList) {
        const std::vector<ZVPasteboard::Element> paths = ZVDecodeUriList(bytes, length);
        for (const ZVPasteboard::Element& path : paths)
            Check(path.kind == ZVPasteboard::Kind::kText && !path.bytes.empty() && path.bytes[0] == '/',
                  "a decoded file name is an absolute path");
        const std::string encoded = ZVEncodeUriList(paths);
        Check(ZVDecodeUriList(encoded.data(), encoded.size()) == paths, "file names survive a round trip");
    } else {
        const std::vector<ZVPasteboard::Element> elements = ZVDecodeFrames(bytes, length);
        Check(TotalBytes(elements) <= length, "frames hold no more than arrived");
        const std::string encoded = ZVEncodeFrames(elements);
        Check(ZVDecodeFrames(encoded.data(), encoded.size()) == elements, "frames survive a round trip");
    }
    ZVPasteboard pasteboard;
    pasteboard.AddTypeFromBytes(uriList ? kZVFileNamesPBoardType : "abcd", bytes, length);
    return 0;
}
