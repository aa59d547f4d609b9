// Feeds arbitrary bytes, up to their first NUL, to the version parser and
// writes every text form of the result. Whatever the bytes, parsing twice gives
// the same value, and every form fits its 16-byte buffer.
#include "QvVersion.h"

#include <cstdlib>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size)
{
    std::unique_ptr<char[]> text(new char[size + 1]);
    std::memcpy(text.get(), data, size);
    text[size] = '\0';

    QvVersion version;
    version.SetVersionNum(text.get());
    QvVersion again(0xFFFFFFFF);
    again.SetVersionNum(text.get());
    if (again.GetVersion() != version.GetVersion())
        std::abort();

    for (u32 form = 0; form <= 7; ++form) {
        // Exactly the promised size, so that a longer write is an overflow.
        std::unique_ptr<char[]> buffer(new char[QvVersion::kTextSize]);
        if (version.GetVersion(buffer.get(), form) != version.GetVersion())
            std::abort();
        if (std::memchr(buffer.get(), '\0', QvVersion::kTextSize) == nullptr)
            std::abort();
    }
    return 0;
}
