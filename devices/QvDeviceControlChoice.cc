/*
 * Picks the control class for an arriving registry entry from two things: how it arrived and its
 * USB product id. Three constant product tables answer the membership questions, and
 * QvMakeDeviceControl asks the one that suits the arrival before it builds a control. No state is
 * kept, and the control it returns still needs its Init.
 */
#include "QvDeviceControlChoice.h"

#include "QvLQControlMac.h"
#include "QvProductSet.h"
#include "QvSeaTandrelControlMac.h"
#include "QvStelkoControlMac.h"
#include "QvZRAudioControlMac.h"

namespace {

constexpr u16 kSecureElementProducts[] = {
    0x4141, 0x4142, 0x4143, 0x4144, 0x4145, 0x4147, 0x4148, 0x4149, 0x414A, 0x414B, 0x414C, 0x414D, 0x4150, 0x4151,
    0x4152, 0x4153, 0x4155, 0x4156, 0x4157, 0x4159, 0x415A, 0x4250, 0x4252, 0x4750, 0x5044, 0x5050, 0x5057, 0x5058};
// The driver also serves two products without a secure element.
constexpr u16 kDriverOnlyProducts[] = {0x4642, 0x4650};
constexpr u16 kGuitarInterfaceProducts[] = {0x4642, 0x4650, 0x414B, 0x414C, 0x414D, 0x4157, 0x4159, 0x415A};

}  // namespace

bool QvIsSecureElementProduct(u16 productId)
{
    return QvProductSetHas(kSecureElementProducts, productId);
}

bool QvIsDriverProduct(u16 productId)
{
    // Secure-element products count as driver products too, so an id added to that table is
    // accepted here as well: 0x4141 passes through the first test, 0x4642 through the second.
    return QvIsSecureElementProduct(productId) || QvProductSetHas(kDriverOnlyProducts, productId);
}

bool QvIsGuitarInterfaceProduct(u16 productId)
{
    return QvProductSetHas(kGuitarInterfaceProducts, productId);
}

std::unique_ptr<QvDeviceControlBaseMac> QvMakeDeviceControl(QvDeviceArrival arrival, u16 productId,
                                                            std::shared_ptr<QvIORegistryEntry> entry, u32 appId)
{
    switch (arrival) {
    case QvDeviceArrival::kUSBDevice:
        // Tested first, so this one product keeps its own control even if the secure-element table
        // holds its id.
        if (productId == QvSeaTandrelControlMac::kProductId)
            return std::make_unique<QvSeaTandrelControlMac>(std::move(entry));
        if (QvIsSecureElementProduct(productId))
            return std::make_unique<QvStelkoControlMac>(std::move(entry));
        return nullptr;
    case QvDeviceArrival::kDriverInstance:
        if (QvIsDriverProduct(productId))
            return std::make_unique<QvZRAudioControlMac>(std::move(entry), appId);
        return nullptr;
    case QvDeviceArrival::kGuitarInterface:
        if (QvIsGuitarInterfaceProduct(productId))
            return std::make_unique<QvLQControlMac>(std::move(entry));
        return nullptr;
    }
    return nullptr;
}
