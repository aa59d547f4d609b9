// The server-assisted USB engine against a stand-in for its session calls:
// binding the session to the proxy on Open and unbinding it on Close, the
// detection record, and the update's steps, reports and failures, with a
// late completion after the time-out and percents across engines.
#include "QvHWUpdateEngineTolvexUSB.h"

#include "QvClockScale.h"
#include "QvDeviceCodes.h"
#include "QvFakeSecureElement.h"
#include "QvScopedVariables.h"
#include "QvStelkoHW.h"
#include "QvTempFolder.h"
#include "QvTolvexCodes.h"
#include "support/QvEngineReports.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

namespace {

using testing::_;
using testing::Invoke;
using testing::NiceMock;
using testing::Return;

// Stands in for the session with just enough state to be bound: the last client given to
// SetHWClient is what GetHWClient answers. Everything else is a default that a test may replace.
class MockSession : public IQvTolvexUSBSession {
public:
    MockSession()
    {
        ON_CALL(*this, SetHWClient(_)).WillByDefault(Invoke([this](IQvTolvexClientStelkoHW* device) {
            client = device;
        }));
        ON_CALL(*this, GetHWClient()).WillByDefault(Invoke([this] { return client; }));
        // The time-out counts in seconds: the update test expects this 30 back as a wait of 30000
        // ms, and the time-out test sets 2 and measures at least 2000 ms.
        ON_CALL(*this, GetTimeout()).WillByDefault(Return(30));
    }

    MOCK_METHOD(void, SetClientApp, (IQvTolvexClientApp*), (override));
    MOCK_METHOD(void, SetHWClient, (IQvTolvexClientStelkoHW*), (override));
    MOCK_METHOD(IQvTolvexClientStelkoHW*, GetHWClient, (), (override));
    MOCK_METHOD(void, SetDeviceWord, (u32), (override));
    MOCK_METHOD(void, ClearSessionId, (), (override));
    MOCK_METHOD(u32, GetTimeout, (), (override));
    MOCK_METHOD(bool, NeedsAuth, (), (override));
    MOCK_METHOD(QvResult, StartAuthentication, (bool, bool), (override));
    MOCK_METHOD(QvResult, WaitAuthenticationComplete, (bool), (override));
    MOCK_METHOD(QvResult, TNDRUpdateFirmware, (QvVersion, QvTolvexSystem::REQUESTCALLBACK, void*), (override));
    MOCK_METHOD(QvResult, WaitForServerFirmwareAccessRequest, (i32, u32&, QvStringEx&), (override));
    MOCK_METHOD(QvResult, AllowServerFirmwareAccess, (QvTolvexSystem::FirmwareAccessProgress, void*), (override));
    MOCK_METHOD(QvResult, WaitServerFirmwareAccess, (bool), (override));

    // Not owned. Tests read it directly to see whether Close took the binding back.
    IQvTolvexClientStelkoHW* client = nullptr;
};

// Calls a query's callback as the session does, with a record of the type.
void Complete(QvTolvexSystem::REQUESTCALLBACK callback, void* context, QvTolvexSystem::REQTYPE type, i32 result)
{
    // The record lives on this stack frame, so a callback may read it only during the call.
    QvTolvexSystem::TOLVEXREQUEST request;
    request.type = type;
    callback(result, &request, context);
}

class TolvexUSBEngineTest : public QvClockScaleTest {
protected:
    // The id 0x5044 is what the detection test expects to find in the device record.
    TolvexUSBEngineTest() : device(element, 0x5044), hw(&device, 10) { element.versionWord = 0x1083; }

    std::unique_ptr<QvHWUpdateEngineTolvexUSB> MakeEngine()
    {
        // The engine takes the session over, so a raw pointer is kept for setting expectations. It
        // is valid only while that engine lives, and the next MakeEngine replaces it.
        auto owned = std::make_unique<NiceMock<MockSession>>();
        session = owned.get();
        auto engine = std::make_unique<QvHWUpdateEngineTolvexUSB>(std::move(owned), &hw, app);
        // The update test checks that this version reaches TNDRUpdateFirmware unchanged.
        engine->SetReleaseVersion(QvVersion(0x02100000));
        return engine;
    }

    // A session whose steps all succeed; the access sends the percents.
    void Succeeding(std::vector<u32> percents)
    {
        // These are ON_CALL defaults, not expectations: a later ON_CALL in a test wins over them,
        // and an EXPECT_CALL without an action of its own still runs them.
        ON_CALL(*session, NeedsAuth()).WillByDefault(Return(false));
        ON_CALL(*session, TNDRUpdateFirmware(_, _, _))
            .WillByDefault(Invoke([](QvVersion, QvTolvexSystem::REQUESTCALLBACK callback, void* context) {
                // The completion arrives on the caller's thread before TNDRUpdateFirmware has
                // returned, so the engine has to be ready for it before it makes the call.
                Complete(callback, context, QvTolvexSystem::kReqFirmwareQuery, 0);
                return kQvOK;
            }));
        ON_CALL(*session, WaitForServerFirmwareAccessRequest(_, _, _)).WillByDefault(Return(kQvOK));
        // The percents are captured by copy because the action runs long after this function has
        // returned.
        ON_CALL(*session, AllowServerFirmwareAccess(_, _))
            .WillByDefault(Invoke([percents](QvTolvexSystem::FirmwareAccessProgress progress, void* context) {
                for (u32 percent : percents)
                    progress(percent, context);
                return kQvOK;
            }));
        ON_CALL(*session, WaitServerFirmwareAccess(_)).WillByDefault(Return(kQvOK));
    }

    std::vector<Report> Update(QvHWUpdateEngine& engine)
    {
        // The update thread records into this local through its address, so Wait has to come
        // before the end of the scope.
        Reports reports;
        EXPECT_EQ(engine.StartUpdate(0, &ConfirmAll, nullptr, &Reports::Record, &reports), 1);
        return reports.Wait();
    }

    // The order of these members matters: the variable takes the folder's path, the device takes
    // the element and the hardware object takes the device. Each must exist before its user and
    // outlive it.
    QvTempFolder folder;
    QvScopedVariables runtime{"XDG_RUNTIME_DIR", folder.Path()};
    QvFakeSecureElement element;
    QvFakeSecureDevice device;
    QvStelkoHW hw;
    // A made-up address that only serves as an identity: the mock compares it and never follows
    // it.
    IQvTolvexClientApp* const app = reinterpret_cast<IQvTolvexClientApp*>(0x1000);
    NiceMock<MockSession>* session = nullptr;
};

TEST_F(TolvexUSBEngineTest, OpenBindsTheSessionToTheProxyOnce)
{
    auto engine = MakeEngine();
    // Both Opens hand over the client app, while the three calls below are expected once, from the
    // first Open alone. A second ClearSessionId would fail the test.
    EXPECT_CALL(*session, SetClientApp(app)).Times(2);
    EXPECT_CALL(*session, SetHWClient(engine->Proxy()));
    EXPECT_CALL(*session, SetDeviceWord(0xFFFFFFFF));
    EXPECT_CALL(*session, ClearSessionId());
    ASSERT_EQ(engine->Open(QvHWUpdateEngine::kUnknownDevice), kQvOK);
    EXPECT_TRUE(hw.IsOpen());
    // Bound already: the session id stays.
    ASSERT_EQ(engine->Open(QvHWUpdateEngine::kUnknownDevice), kQvOK);
    // Checks the Open calls here so that they can't be mixed with those of Close. The ON_CALL
    // defaults survive this, so the mock still remembers the proxy as its client.
    testing::Mock::VerifyAndClearExpectations(session);

    EXPECT_CALL(*session, SetClientApp(nullptr));
    EXPECT_CALL(*session, SetHWClient(nullptr));
    EXPECT_CALL(*session, SetDeviceWord(0xFFFFFFFF));
    EXPECT_CALL(*session, ClearSessionId());
    ASSERT_EQ(engine->Close(), kQvOK);
    EXPECT_FALSE(hw.IsOpen());
    // The expectation above has no action, so the default stored the null pointer that Close
    // passed.
    EXPECT_EQ(session->client, nullptr);
    // The destructor closes once more, which unbinds nothing.
    testing::Mock::VerifyAndClearExpectations(session);
}

TEST_F(TolvexUSBEngineTest, DetectAndTheEngineBasics)
{
    auto engine = MakeEngine();
    ASSERT_EQ(engine->Open(QvHWUpdateEngine::kUnknownDevice), kQvOK);
    // The id and version must come from the hardware object, and a detectResult of 0 means that
    // detection succeeded.
    const QvHWUpdateEngine::DEVICE_INFO info = engine->GetDeviceInfo(0, false);
    EXPECT_EQ(info.flags, QvHWUpdateEngine::kDeviceThroughServer);
    EXPECT_EQ(info.deviceID, 0x5044u);
    EXPECT_EQ(info.version, hw.GetVersion(false).GetVersion());
    EXPECT_EQ(info.detectResult, 0);
    // The engine takes ids other than its own device's too, here zero and all ones.
    for (u32 id : {0u, 0x5044u, 0xFFFFFFFFu})
        EXPECT_TRUE(engine->IsSupportedDevice(id));

    // With no session, hardware or app, each call must fail with a code of its own instead of
    // following a null pointer. The destructor runs on this engine as well, so closing has to cope
    // with the nulls too.
    QvHWUpdateEngineTolvexUSB bare(nullptr, nullptr, nullptr);
    EXPECT_EQ(bare.Open(QvHWUpdateEngine::kUnknownDevice), kQvDevErrNoDevice);
    bare.Detect(0, QvHWUpdateEngine::kUnknownDevice);
    EXPECT_EQ(bare.GetDeviceInfo(0, false).detectResult, kQvDevErrNoDevice);
    EXPECT_EQ(bare.DoUpdate(), kQvErrInvalidParameter);
}

TEST_F(TolvexUSBEngineTest, TheUpdateAuthenticatesQueriesAndLetsTheServerWork)
{
    auto engine = MakeEngine();
    ASSERT_EQ(engine->Open(QvHWUpdateEngine::kUnknownDevice), kQvOK);
    // The repeated 10 is deliberate: the expected list below holds a single report for it.
    Succeeding({10, 10, 30});
    // From here on the expectations must be met in the order they are written, which fixes the
    // sequence of the update's steps.
    testing::InSequence order;
    // Replaces the default of false, so the two authentication steps below have to run.
    EXPECT_CALL(*session, NeedsAuth()).WillOnce(Return(true));
    EXPECT_CALL(*session, StartAuthentication(false, false)).WillOnce(Return(kQvOK));
    EXPECT_CALL(*session, WaitAuthenticationComplete(true)).WillOnce(Return(kQvOK));
    EXPECT_CALL(*session, TNDRUpdateFirmware(_, _, _))
        .WillOnce(Invoke([&](QvVersion version, QvTolvexSystem::REQUESTCALLBACK callback, void* context) {
            // The checks run inside the mock, on the thread that performs the update.
            EXPECT_EQ(version.GetVersion(), 0x02100000u);
            // Only the query's final completion counts.
            Complete(callback, context, QvTolvexSystem::kReqServerFirmwareAccess, kQvErrFailure);
            // An intermediate result for the right type must not end the wait, just as the failure
            // of another type above must not fail the update.
            Complete(callback, context, QvTolvexSystem::kReqFirmwareQuery, QvTolvexSystem::kProgress);
            Complete(callback, context, QvTolvexSystem::kReqFirmwareQuery, 0);
            return kQvOK;
        }));
    // The session's 30 seconds, passed on in milliseconds.
    EXPECT_CALL(*session, WaitForServerFirmwareAccessRequest(30000, _, _)).WillOnce(Return(kQvOK));
    // Without an action here, the default from Succeeding sends the percents 10, 10 and 30.
    EXPECT_CALL(*session, AllowServerFirmwareAccess(_, _));
    // The proxy's access window has to be open while the server works on the device, and closed
    // again once the update has ended, as the last line of this test checks.
    EXPECT_CALL(*session, WaitServerFirmwareAccess(true)).WillOnce(Invoke([&](bool) {
        EXPECT_TRUE(engine->Proxy()->IsAccessWindowOpen());
        return kQvOK;
    }));
    // The middle number is the stage, where 6 is writing USB and 0 is done, and the last is the
    // percent. The closing 100 comes from the engine, since the session sent nothing above 30.
    const std::vector<Report> expected{{2, 4, 0}, {2, 5, 0}, {2, 5, 0}, {2, 6, 10}, {2, 6, 30}, {0, 0, 100}};
    EXPECT_EQ(Update(*engine), expected);
    EXPECT_FALSE(engine->Proxy()->IsAccessWindowOpen());
}

TEST_F(TolvexUSBEngineTest, FailuresOfEachStepAreReturnedAsTheyStand)
{
    // One failure code is used for nearly every step, so finding it in the last report shows that
    // the engine passed it on untranslated.
    constexpr QvResult kRefused = QvFailureCode(0x80002001u);
    struct Row {
        const char* name;
        bool needsAuth;
        QvResult start, wait, queue, completion, request, allow, access;
        bool reachesAccess;
    };
    // Each row lets a single step fail, in the order the update takes them. Only the last row gets
    // as far as waiting for the server's access.
    const Row rows[] = {
        {"start authentication", true, kRefused, kQvOK, kQvOK, 0, kQvOK, kQvOK, kQvOK, false},
        {"authentication", true, kQvOK, kRefused, kQvOK, 0, kQvOK, kQvOK, kQvOK, false},
        {"queue", false, kQvOK, kQvOK, kRefused, 0, kQvOK, kQvOK, kQvOK, false},
        {"negative completion", false, kQvOK, kQvOK, kQvOK, kRefused, kQvOK, kQvOK, kQvOK, false},
        {"access request", false, kQvOK, kQvOK, kQvOK, 0, kRefused, kQvOK, kQvOK, false},
        {"allow", false, kQvOK, kQvOK, kQvOK, 0, kQvOK, kRefused, kQvOK, false},
        {"device write", false, kQvOK, kQvOK, kQvOK, 0, kQvOK, kQvOK, kQvTolvexErrDeviceWrite, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto engine = MakeEngine();
        ASSERT_EQ(engine->Open(QvHWUpdateEngine::kUnknownDevice), kQvOK);
        Succeeding({});
        // Set after Succeeding so that the row's values win over its defaults.
        ON_CALL(*session, NeedsAuth()).WillByDefault(Return(row.needsAuth));
        ON_CALL(*session, StartAuthentication(_, _)).WillByDefault(Return(row.start));
        ON_CALL(*session, WaitAuthenticationComplete(_)).WillByDefault(Return(row.wait));
        ON_CALL(*session, TNDRUpdateFirmware(_, _, _))
            .WillByDefault(Invoke([&](QvVersion, QvTolvexSystem::REQUESTCALLBACK callback, void* context) {
                // A query that could not be queued never completes, so the update must end on the
                // returned code and not wait for the callback.
                if (QvSucceeded(row.queue))
                    Complete(callback, context, QvTolvexSystem::kReqFirmwareQuery, row.completion);
                return row.queue;
            }));
        ON_CALL(*session, WaitForServerFirmwareAccessRequest(_, _, _)).WillByDefault(Return(row.request));
        ON_CALL(*session, AllowServerFirmwareAccess(_, _)).WillByDefault(Return(row.allow));
        ON_CALL(*session, WaitServerFirmwareAccess(_)).WillByDefault(Return(row.access));
        // These set only the number of calls; the results still come from the defaults above. A
        // row without authentication must not start it, and a step that failed must keep the later
        // access wait from running.
        EXPECT_CALL(*session, StartAuthentication(_, _)).Times(row.needsAuth ? 1 : 0);
        EXPECT_CALL(*session, WaitServerFirmwareAccess(_)).Times(row.reachesAccess ? 1 : 0);
        const std::vector<Report> reports = Update(*engine);
        ASSERT_FALSE(reports.empty());
        // The row for the device write expects its own code, the others kRefused.
        EXPECT_EQ(reports.back(), (Report{i32(QvFailed(row.access) ? row.access : kRefused), 1, 0}));
    }
}

TEST_F(TolvexUSBEngineTest, NoCompletionTimesOutAndALateOneFindsNoEngine)
{
    // Declared outside the inner scope so that both values outlive the engine that handed them to
    // the session.
    QvTolvexSystem::REQUESTCALLBACK callback = nullptr;
    void* context = nullptr;
    {
        auto engine = MakeEngine();
        ASSERT_EQ(engine->Open(QvHWUpdateEngine::kUnknownDevice), kQvOK);
        Succeeding({});
        // Shortens the wait from 30 seconds to 2, which the stopwatch below checks as a lower
        // bound.
        ON_CALL(*session, GetTimeout()).WillByDefault(Return(2));
        ON_CALL(*session, TNDRUpdateFirmware(_, _, _))
            .WillByDefault(Invoke([&](QvVersion, QvTolvexSystem::REQUESTCALLBACK given, void* givenContext) {
                callback = given;
                context = givenContext;
                // Neither another type nor the intermediate result wakes the update.
                Complete(callback, context, QvTolvexSystem::kReqLogin, 0);
                Complete(callback, context, QvTolvexSystem::kReqFirmwareQuery, QvTolvexSystem::kProgress);
                return kQvOK;
            }));
        // Without a final completion the update must stop before it asks for the server's access
        // request.
        EXPECT_CALL(*session, WaitForServerFirmwareAccessRequest(_, _, _)).Times(0);
        const QvStopwatch watch;
        const std::vector<Report> reports = Update(*engine);
        EXPECT_GE(watch.ClockMs(), 2000u);
        EXPECT_EQ(reports.back(), (Report{kQvTolvexErrNoAccessRequest, 1, 0}));
    }
    // The engine is gone; the session still calls back once.
    ASSERT_NE(callback, nullptr);
    // No expectation follows: the test is that this call returns although the engine behind the
    // context has been destroyed.
    Complete(callback, context, QvTolvexSystem::kReqFirmwareQuery, 0);
}

TEST_F(TolvexUSBEngineTest, EveryUpdateCountsItsPercentsFromZero)
{
    auto first = MakeEngine();
    ASSERT_EQ(first->Open(QvHWUpdateEngine::kUnknownDevice), kQvOK);
    Succeeding({30});
    const std::vector<Report> once{{2, 4, 0}, {2, 5, 0}, {2, 5, 0}, {2, 6, 30}, {0, 0, 100}};
    EXPECT_EQ(Update(*first), once);
    // Equal percents are reported once within an update, so a 30 remembered from the first run
    // would swallow this one's {2, 6, 30}.
    EXPECT_EQ(Update(*first), once);
    ASSERT_EQ(first->Close(), kQvOK);
    // Both engines share one hardware object, so the first is closed and gone before the second
    // opens it.
    first.reset();
    auto second = MakeEngine();
    ASSERT_EQ(second->Open(QvHWUpdateEngine::kUnknownDevice), kQvOK);
    Succeeding({30});
    EXPECT_EQ(Update(*second), once);
}

}  // namespace
