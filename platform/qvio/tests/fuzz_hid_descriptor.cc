// Feeds arbitrary bytes to the HID report descriptor parser: it must never
// crash or read outside the bytes, and its sizes stay within its bounds.
#include "QvHidReportDescriptor.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QvHidReportSizes sizes = QvHidParseReportSizes({data, size});
    if (sizes.input == 0 || sizes.input > QvHidReportSizes::kMaxSize || sizes.output == 0 ||
        sizes.output > QvHidReportSizes::kMaxSize)
        std::abort();
    return 0;
}
