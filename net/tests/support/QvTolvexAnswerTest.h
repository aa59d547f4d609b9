// The fixture of the Tolvex session's handler and request tests: a session
// over the fake server connection (QvTolvexFakeServer: events raised on the
// test's thread, which stands for the socket read thread), a recording
// listener bound to it, and answers built from humps with attributes. The
// test's main thread owns it.
#pragma once

#include "QvCaptureSink.h"
#include "QvClockScale.h"
#include "QvTempFolder.h"
#include "QvTolvexSystem.h"
#include "QvTrace.h"
#include "support/QvTestNetApp.h"
#include "support/QvTolvexFakeServer.h"
#include "support/QvTolvexRecorders.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

class QvTolvexAnswerTest : public QvClockScaleTest {
protected:
    using Bytes = QvTolvexFakeServer::Bytes;

    // One attribute: its tag and bytes (any bytes, NULs included).
    struct Attribute {
        const char* tag;
        std::string bytes;
    };
    // One hump of an answer.
    struct AnswerHump {
        const char* system;
        const char* command;
        std::vector<Attribute> attributes;
        u8 result = 0;
    };

    static std::string Le32(u32 value)
    {
        return std::string{char(value), char(value >> 8), char(value >> 16), char(value >> 24)};
    }

    static Bytes Packet(const std::vector<AnswerHump>& humps, u8 packetResult = 0)
    {
        std::vector<std::unique_ptr<QvTolvexHump>> chain;
        for (const AnswerHump& hump : humps) {
            chain.push_back(std::make_unique<QvTolvexHump>(QvTOLVEXTAG("TNDR"), 1, QvTOLVEXTAG(hump.system),
                                                           QvTOLVEXTAG(hump.command), 4));
            for (const Attribute& attribute : hump.attributes)
                EXPECT_TRUE(chain.back()->AddAttribute(QvTOLVEXTAG(attribute.tag),
                                                       reinterpret_cast<const u8*>(attribute.bytes.data()),
                                                       static_cast<u32>(attribute.bytes.size())));
            chain.back()->SetResultCode(hump.result);
            if (chain.size() > 1)
                chain[chain.size() - 2]->SetNext(chain.back().get());
        }
        return QvTolvexFakeServer::AnswerPacket(chain.empty() ? nullptr : chain.front().get(), packetResult);
    }

    // The attributes of a posted hump, tag -> bytes, in order.
    static std::vector<std::pair<std::string, std::string>> AttributesOf(const QvTolvexHump& hump)
    {
        std::vector<std::pair<std::string, std::string>> attributes;
        for (const QvTolvexAttrib* a = hump.GetFirstAttribute(); a != nullptr; a = a->GetNext())
            attributes.emplace_back(reinterpret_cast<const char*>(a->GetAttrib().bytes),
                                    std::string(reinterpret_cast<const char*>(a->GetData()), a->GetDataLength()));
        return attributes;
    }

    void SetUp() override
    {
        QvClockScaleTest::SetUp();
        QvSetConsoleTrace(false);
        server.SetProxy("", 0, false);
        ASSERT_EQ(server.Init(&app), kQvOK);
        ASSERT_EQ(session.Initialize("tolvexs://tolvex.quorvel.invalid/tolvex/"), kQvOK);
        session.SetClientApp(&listener);
    }
    void TearDown() override
    {
        session.SetClientApp(nullptr);
        static_cast<void>(session.UnInitialize());
        EXPECT_EQ(server.UnInit(), kQvOK);
        QvClockScaleTest::TearDown();
    }

    // Queues a plain request, answers it with the humps and gives what its
    // callback saw.
    QvTolvexAnswer Exchange(const std::vector<AnswerHump>& humps, u8 packetResult = 0)
    {
        const std::size_t before = answers.All().size();
        auto* hump = new QvTolvexHump(QvTOLVEXTAG("TNDR"), 1, QvTOLVEXTAG("TNDR"), QvTOLVEXTAG("NOOP"), 3);
        const QvResult queued = session.QueueRequest(QvTolvexSystem::kReqPingDevice, QvTolvexAnswers::Callback,
                                                     &answers, hump);
        EXPECT_EQ(queued, kQvOK);
        if (QvFailed(queued)) {
            delete hump;
            return {};
        }
        EXPECT_TRUE(server.WaitForPosts(++posted));
        server.Answer(Packet(humps, packetResult));
        EXPECT_TRUE(answers.WaitFor(before + 1));
        const auto all = answers.All();
        return all.size() > before ? all[before] : QvTolvexAnswer{};
    }

    QvCaptureSink traces;
    QvTempHome home{QvTempHome::Xdg::kSet};
    QvTestNetApp app;
    QvTolvexFakeServer server;
    QvTolvexSystem session{&server, "TNDR", 0x03900000, 3, 3};
    QvTolvexListenerLog listener;
    QvTolvexAnswers answers;
    std::size_t posted = 0;
};
