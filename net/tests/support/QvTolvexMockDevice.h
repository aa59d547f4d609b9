// A GoogleMock double of the device a firmware engine binds to the Tolvex
// session. Calls may come from the session's message thread and the socket
// read thread.
#pragma once

#include "QvTolvexSystem.h"

#include <gmock/gmock.h>

class QvTolvexMockDevice : public IQvTolvexClientStelkoHW {
public:
    MOCK_METHOD(void, TolvexCloseHW, (), (override));
    MOCK_METHOD(QvVersion, TolvexGetHWVersion, (), (override));
    MOCK_METHOD(u32, TolvexGetHWESN, (), (override));
    MOCK_METHOD(bool, TolvexHWHasValidESN, (), (override));
    MOCK_METHOD(bool, TolvexIsHWPresent, (), (override));
    MOCK_METHOD(bool, TolvexLockHW, (u32), (override));
    MOCK_METHOD(void, TolvexUnlockHW, (), (override));
    MOCK_METHOD(bool, TolvexIsHWLocked, (), (override));
    MOCK_METHOD(QvResult, TolvexWriteFirmware, (u32, const u8*, u32, u32&, ProgressCallback, void*), (override));
    MOCK_METHOD(QvResult, TolvexWriteFirmwareAndVerify, (u32, const u8*, u32, u32&, ProgressCallback, void*),
                (override));
    MOCK_METHOD(QvResult, TolvexReadFirmware, (u32, u8*, u32, u32&, ProgressCallback, void*), (override));

    // A present device with this serial number and firmware version that
    // locks at once.
    void Present(u32 serial, const char* version)
    {
        QvVersion packed;
        packed.SetVersionNum(version);
        ON_CALL(*this, TolvexGetHWESN()).WillByDefault(::testing::Return(serial));
        ON_CALL(*this, TolvexGetHWVersion()).WillByDefault(::testing::Return(packed));
        ON_CALL(*this, TolvexIsHWPresent()).WillByDefault(::testing::Return(true));
        ON_CALL(*this, TolvexLockHW(::testing::_)).WillByDefault(::testing::Return(true));
    }
};
