/*
 * Holds the registered factory as one plain pointer, neither owned nor locked here.
 */
#include "IQvTndrHardwareFactory.h"

namespace {
IQvTndrHardwareFactory* registeredFactory = nullptr;
}

void QvTndrSetHardwareFactory(IQvTndrHardwareFactory* factory)
{
    registeredFactory = factory;
}

IQvTndrHardwareFactory* QvTndrGetHardwareFactory()
{
    return registeredFactory;
}
