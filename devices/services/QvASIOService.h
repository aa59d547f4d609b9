// Service 8: a driver-served device's ASIO settings. No device control of
// this system provides it; the ASIO interface forwards to it when one does.
#pragma once

#include "services/QvBaseService.h"

#include "QvTypes.h"

class QvASIOService : public QvBaseService {
public:
    [[nodiscard]] virtual QvResult GetClient(char* buffer, u32 size) = 0;
    [[nodiscard]] virtual QvResult GetPreferedFormat(u32& first, u32& second) = 0;
    [[nodiscard]] virtual QvResult SetPreferedFormat(u32 first, u32 second) = 0;
    [[nodiscard]] virtual QvResult SetLatencyReampMode(bool on) = 0;
};
