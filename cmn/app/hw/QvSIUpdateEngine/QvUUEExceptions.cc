/*
 * Builds the exception texts from result codes. Where a caller gives no text of its own, the code
 * is printed in hex.
 */
#include "QvUUEExceptions.h"

#include <cstdio>

namespace QvUUE {

namespace {

std::string CodeText(const char* what, i32 code)
{
    char text[64];
    // The cast shows negative codes as their bit pattern: kUUETimeout gives 0x80000004.
    std::snprintf(text, sizeof text, "%s 0x%08X", what, unsigned(code));
    return text;
}

}  // namespace

UpdateException::UpdateException(i32 codeIn, std::string text)
    : Exception(text.empty() ? CodeText("Update failed with", codeIn) : std::move(text)), code(codeIn)
{
}

DeviceException::DeviceException(i32 deviceResultIn)
    : UpdateException(kUUEDeviceFailure, CodeText("Device reported failure", deviceResultIn)),
      deviceResult(deviceResultIn)
{
}

UUEResultEx::UUEResultEx(UUEResult resultIn)
    : Exception(CodeText("Update step failed with", resultIn.code)), result(resultIn)
{
}

void ThrowIfFailed(const UUEResult& result)
{
    // Only negative codes throw, so kUUESkippedImages, which is 1, passes.
    if (result.Failed())
        throw UpdateException(result.code);
}

}  // namespace QvUUE
