// The table-driven parts of QvSystemUtils: device display names, the float
// tables and the sample window. None of them allocates beyond its result.
#include "QvSystemUtils.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <iterator>
#include <numbers>

namespace {

// The table is keyed by product id, while the name lookup takes device ids. These two ids are the
// ones DefaultDeviceName and DeviceIdOf need by name.
constexpr u32 kComputerId = 0x80000001;
constexpr u32 kUnknownDeviceId = 0xFFFFFFFF;
constexpr u16 kNamelessProduct = 0x5036;
constexpr const char kMakerPrefix[] = "Quorvel ";
constexpr u16 kPrefixedProducts[] = {0x4150, 0x4151, 0x4152, 0x4153, 0x4155};

struct ProductDevice {
    u16 productId;
    u32 deviceId;
};

// The USB product ids of the maker's devices and the device ids their model
// names are kept under, by product id. Not the device manager's table: the
// system's MIDI names follow this one.
constexpr ProductDevice kProductDevices[] = {
    {0x4141, 0x80002},    {0x4142, 0x80003},    {0x4143, 0x80004},    {0x4144, 0x80005},
    {0x4145, 0x80006},    {0x4146, 0xFFFFFFF0}, {0x4147, 0x80008},    {0x4148, 0x80007},
    {0x4149, 0x80009},    {0x414A, 0xC0000},    {0x414B, 0xC0001},    {0x414C, 0xC0002},
    {0x414D, 0x140002},   {0x4150, 0x8000A},    {0x4151, 0x8000B},    {0x4152, 0x8000C},
    {0x4153, 0x8000D},    {0x4155, 0x8000E},    {0x4156, 0x140003},   {0x4157, 0x140004},
    {0x4159, 0x140005},   {0x415A, 0x140006},   {0x4241, 0x210001},   {0x4242, 0x210002},
    {0x4250, 0x30006},    {0x4252, 0x30007},    {0x4642, 0x3000B},    {0x4650, 0x3000A},
    {0x4750, 0x80001},    {0x5044, 0x30002},    {0x5050, 0x30005},    {0x5057, 0x140000},
    {0x5058, 0x140001},   {0x5059, 0x160000},   {0x5061, 0x200001},   {0x5062, 0x200003},
    {0x5164, 0x170006},   {0x5165, 0x170007},   {0x5167, 0x170005},   {0x534D, 0x700001},
    {0x5741, 0x190014},   {0x5742, 0x190016},   {0x5743, 0x190017},   {0x5744, 0x190018},
    {0x5745, 0x190019},   {0x5746, 0x19001A},   {0xFFFE, kComputerId},
};
// DeviceIdOf searches by halving, which needs ascending product ids; an entry added out of order
// stops the build here instead of making lookups miss.
static_assert(std::ranges::is_sorted(kProductDevices, {}, &ProductDevice::productId));

const char* DefaultDeviceName(u32 deviceId)
{
    return deviceId == kComputerId ? "Computer" : "Unknown Quorvel Device";
}

// Never holds null, because SetDeviceNameProvider stores the default in its place;
// GetAudioMIDIUSBName therefore calls it without a check.
std::atomic<QvSystemUtils::DeviceNameProvider> gDeviceNameProvider{DefaultDeviceName};

u32 DeviceIdOf(u16 productId)
{
    // This finds the first entry not below productId, which may be a neighbour: 0x4154 lands on
    // 0x4155, and 0xFFFF on the end. Hence both tests below, which turn such ids into
    // kUnknownDeviceId.
    const auto found = std::ranges::lower_bound(kProductDevices, productId, {}, &ProductDevice::productId);
    return found != std::end(kProductDevices) && found->productId == productId ? found->deviceId : kUnknownDeviceId;
}

}  // namespace

void QvSystemUtils::SetDeviceNameProvider(DeviceNameProvider provider)
{
    gDeviceNameProvider.store(provider != nullptr ? provider : DefaultDeviceName);
}

QvStringEx QvSystemUtils::GetAudioMIDIUSBName(u16 productId, eQv_DEVNAME_SELECT form)
{
    if (productId == kNamelessProduct || form == eQv_DEVNAME_NONE)
        return {};
    // A form outside the enum still gets the model name, only unprefixed. 0x4150 in form 0 maps to
    // 0x8000A and gives "Quorvel " plus that model's name; 0x4141 gives its model name alone.
    const bool prefixed = (form == eQv_DEVNAME_DISPLAY || form == eQv_DEVNAME_MIDI) &&
                          std::ranges::find(kPrefixedProducts, productId) != std::end(kPrefixedProducts);
    const char* model = gDeviceNameProvider.load()(DeviceIdOf(productId));
    if (model == nullptr)
        model = "";
    // The array's size counts the terminating zero, so 9 - 1 = 8 bytes of prefix.
    const u32 prefixBytes = prefixed ? u32(std::size(kMakerPrefix) - 1) : 0;
    QvStringEx name;
    name.AllocBuffer(prefixBytes + u32(std::strlen(model)) + 1);  // the appends below fit without growing
    if (prefixed)
        name += kMakerPrefix;
    name += model;
    return name;
}

float InterpolateTable(float position, const float* table, u32 count)
{
    if (count == 0 || table == nullptr)
        return 0.0f;
    if (count == 1)
        return table[0];
    const double last = double(count - 1);
    // Compared before truncating, so no position converts out of range.
    const double x = last * double(position);
    // Written as a negation so that NaN, which fails every comparison, also takes the first point.
    if (!(x > -1.0))
        return table[0];
    // Past this test i is at most count - 2, so table[i + 1] stays inside the table.
    if (x >= last)
        return table[count - 1];
    const u32 i = u32(x);  // toward zero: x in (-1, 0) gives 0
    // With {0, 10, 20} and position 0.75, x = 1.5 and i = 1, giving 10 + 10 * 0.5 = 15. Position
    // -0.25 gives x = -0.5 and i = 0, so the first segment is extended backwards to -5.
    return float(double(table[i]) + (double(table[i + 1]) - double(table[i])) * (x - double(i)));
}

float FindTablePosition(const float* table, u32 count, float value)
{
    if (count < 2 || table == nullptr || std::isnan(value))
        return 0.0f;
    // Equal end points count as rising.
    const bool rising = !(table[count - 1] < table[0]);
    const float lower = rising ? table[0] : table[count - 1];
    const float upper = rising ? table[count - 1] : table[0];
    if (value <= lower)
        return rising ? 0.0f : 1.0f;
    if (value >= upper)
        return rising ? 1.0f : 0.0f;
    // Stops at the first pair around value. The end tests above exclude table[0], so k starts at
    // 1. On a run of equal points the strict test of a rising table picks the run's last point,
    // the falling one its first: value 10 gives 2/3 in {0, 10, 10, 20} and 1/3 in {20, 10, 10, 0}.
    for (u32 k = 1; k < count; ++k) {
        const bool found = rising ? table[k] > value : table[k] <= value;
        if (!found)
            continue;
        const double previous = table[k - 1];
        // In {0, 10, 20}, value 15 stops at k = 2: (5 / 10 + 1) / 2 = 0.75. In {20, 10, 0} it
        // stops at k = 1: (-5 / -10 + 0) / 2 = 0.25.
        return float(((double(value) - previous) / (double(table[k]) - previous) + double(k - 1)) /
                     double(count - 1));
    }
    // Only a table that is not monotonic gets here.
    return rising ? 1.0f : 0.0f;
}

void QvSystemUtils::ApplyRaisedCosineWindow(float* samples, u32 count)
{
    if (samples == nullptr)
        return;
    // Divides by count, not count - 1, so the last sample does not return to the starting factor:
    // four samples get 0.10, 0.56, 1.02 and 0.56. A zero count never reaches the division.
    for (u32 i = 0; i < count; ++i)
        samples[i] *= float(0.56 - 0.46 * std::cos(2.0 * std::numbers::pi * double(i) / double(count)));
}
