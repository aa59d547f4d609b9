// The stand-in launcher: a start that fails, a stand-in that ignores
// SIGTERM, control lines and the records read from the log.
#include "support/QvStandInTestKit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Each test writes small Python scripts into a temporary folder, or takes the real origin.py, and
// runs them through QvStandInServer. Start learns the ports from the script's READY line, Control
// exchanges one line for one line with the running script, Records parses the log the script
// wrote, and Stop ends it. The scripts print with flush=True because Python buffers output that
// does not go to a terminal, and the launcher would otherwise wait for a line that is still held
// back.
class StandInLauncherTest : public ::testing::Test {
protected:
    // The caller's options come after the ports and the certificate, so that a case fails by the
    // option it adds and not by a missing certificate.
    static std::vector<std::string> OriginArguments(const std::vector<std::string>& more)
    {
        std::vector<std::string> arguments{"--port", "0", "--tls-port", "0", "--cert", kCerts + "/localhost.pem",
                                           "--key", kCerts + "/localhost.key"};
        arguments.insert(arguments.end(), more.begin(), more.end());
        return arguments;
    }

    // The counter gives each script its own name (script1.py, script2.py), since the case list
    // below creates several before the first one runs. A failed write is only an EXPECT, because
    // gtest's ASSERT macros need a function that returns void.
    std::string Script(const std::string& text)
    {
        const std::string path = folder / ("script" + std::to_string(++scripts) + ".py");
        EXPECT_TRUE(QvWriteTestFile(path, text));
        return path;
    }

    QvTempFolder folder;
    int scripts = 0;
};

TEST_F(StandInLauncherTest, StartFailsWhenTheScriptEndsOrStaysSilent)
{
    struct Case {
        const char* name;
        std::string script;
        std::vector<std::string> arguments;
        int readyMs;
        bool waitsTheBound;  // no end of output tells the launcher to give up early
    };
    // The "no port" script stays alive after its line, so Start has to refuse the READY line
    // itself, while "other output" and "exits at once" also end on their own.
    const std::vector<Case> cases = {
        {"bad option", QvStandInScript("origin.py"), {"--no-such-option"}, kWaitMs, false},
        {"bad Tolvex setting", QvStandInScript("origin.py"), OriginArguments({"--tolvex", R"({"auth": "maybe"})"}),
         kWaitMs, false},
        {"missing Tolvex configuration", QvStandInScript("origin.py"),
         OriginArguments({"--tolvex", folder / "missing.json"}), kWaitMs, false},
        {"missing device image", QvStandInScript("origin.py"),
         OriginArguments({"--tolvex", R"({"devices": [{"esn": 1, "firmware": "1.00", "image": "missing.bin"}]})"}),
         kWaitMs, false},
        {"missing script", folder / "missing.py", {}, kWaitMs, false},
        {"exits at once", Script("import sys\nsys.exit(3)\n"), {}, kWaitMs, false},
        {"other output", Script("print('HELLO port=80', flush=True)\n"), {}, kWaitMs, false},
        {"no port", Script("import time\nprint('READY tls_port=5', flush=True)\ntime.sleep(60)\n"), {}, kWaitMs, false},
        {"silent", Script("import time\ntime.sleep(60)\n"), {}, 700, true},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        QvStandInServer server;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(server.Start(test.script, test.arguments, test.readyMs));
        const auto took = std::chrono::steady_clock::now() - start;
        if (test.waitsTheBound) {
            EXPECT_GE(took, std::chrono::milliseconds(test.readyMs));
        }
        // For the silent case this allows 350 + 5000 = 5350 ms, on top of the lower bound of 700
        // ms checked above.
        EXPECT_LT(took, std::chrono::milliseconds(test.readyMs / 2 + 5000));
        EXPECT_EQ(server.Port(), 0);
        EXPECT_TRUE(server.Records().empty());
    }
}

TEST_F(StandInLauncherTest, StopKillsAStandInThatIgnoresSigterm)
{
    QvStandInServer server;
    // SIGTERM is ignored before READY is printed, so Start cannot return while the signal would
    // still end the script.
    ASSERT_TRUE(server.Start(Script("import signal, time\nsignal.signal(signal.SIGTERM, signal.SIG_IGN)\n"
                                    "print('READY port=4242', flush=True)\ntime.sleep(60)\n"),
                             {}));
    EXPECT_EQ(server.Port(), 4242);
    EXPECT_EQ(server.TlsPort(), 0);
    // The refused second start must leave the first script running, since the Stop below is timed
    // against it.
    EXPECT_FALSE(server.Start(QvStandInScript("origin.py"), {})) << "a second start while running";
    const auto start = std::chrono::steady_clock::now();
    server.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(QvStandInServer::kStopBoundMs + 3000));
    EXPECT_FALSE(server.StoppedCleanly());
    // Stopping a server that has already stopped must simply return.
    server.Stop();
}

TEST_F(StandInLauncherTest, ControlWritesALineAndReadsTheAnswerLine)
{
    QvStandInServer server;
    ASSERT_TRUE(server.Start(Script("import sys\nprint('READY port=1', flush=True)\n"
                                    "for line in sys.stdin:\n    print('got ' + line.rstrip('\\n'), flush=True)\n"),
                             {}));
    EXPECT_EQ(server.Control("first"), "got first");
    EXPECT_EQ(server.Control(R"({"cmd": "stats"})"), R"(got {"cmd": "stats"})");

    QvStandInServer mute;
    ASSERT_TRUE(mute.Start(Script("import time\nprint('READY port=1', flush=True)\ntime.sleep(60)\n"), {}));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(mute.Control("anyone?", 300), std::nullopt);
    // The limit is 50 ms below the 300 ms passed to Control, which leaves room for timer rounding.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250)) << "it waited for an answer";
    mute.Stop();
    EXPECT_EQ(mute.Control("stopped"), std::nullopt);
}

TEST_F(StandInLauncherTest, RecordsAreReadFromWholeLogLines)
{
    const char* log = R"LOG({"kind": "relay", "target": "h:1", "bytes_up": 12, "bytes_down": 18446744073709551615, "extra": [true, false, null, {"a": []}]}
{"kind":"request","headers":[["A","\u00e9\u0000\"\\\/\b\f\n\r\t"],["b","\ud83d\ude00\u20ac"]],"body_length":3,"body":"x"}
{"kind": "tolvex", "connection": 3, "humps": [{"system": "TNDR", "command": "LOGN", "result": 254, "attributes": [{"tag": "USID", "data": "4\u0000"}, {"tag": "EMPT", "data": ""}]}, {"system": "AUTH", "command": "BEGN", "result": 0, "attributes": []}], "answer": {"status": 200, "humps": [{"system": "AUTH", "command": "READ", "result": 0, "attributes": [{"tag": "ADDR", "data": "\u0000\u0001\u0000\u0000", "u32": 256}]}]}, "notes": ["a", ""]}
{"kind": "tolvex", "answer": {"humps": {}}}
{"kind": "tolvex", "notes": [1]}
not json
{"kind": "tolvex", "humps": [{"system": 1}]}
{"kind": "tolvex", "humps": [{"attributes": [{"tag": "A"}]}]}
{"kind": "tolvex", "humps": {}}
{"kind": "request", "body_length": -1}
{"kind": "request", "body_length": 1.5}
{"kind": "request", "headers": [["A"]]}
{"kind": "relay", "bytes_up": 18446744073709551616}
{"kind": "relay")LOG";
    QvStandInServer server;
    ASSERT_TRUE(QvWriteTestFile(folder / "log.jsonl", log));
    // The script copies the prepared log over the path that the launcher passes after --log. It
    // does so before printing READY, so the whole log is there once Start returns.
    ASSERT_TRUE(server.Start(Script("import shutil, sys, time\n"
                                    "shutil.copyfile(sys.argv[1], sys.argv[sys.argv.index('--log') + 1])\n"
                                    "print('READY port=1 tls_port=2', flush=True)\ntime.sleep(60)\n"),
                             {folder / "log.jsonl"}));
    EXPECT_EQ(server.TlsPort(), 2);
    const std::vector<QvStandInRecord> records = server.Records();
    ASSERT_EQ(records.size(), 13u) << "the unfinished last line is left out";
    EXPECT_EQ(records[0].kind, "relay");
    EXPECT_EQ(records[0].target, "h:1");
    EXPECT_EQ(records[0].bytesUp, 12u);
    EXPECT_EQ(records[0].bytesDown, UINT64_MAX);
    EXPECT_EQ(records[1].kind, "request");
    EXPECT_EQ(records[1].Header("a"), "\xe9\0\"\\/\b\f\n\r\t"s);
    EXPECT_EQ(records[1].Header("B"), "\xF0\x9F\x98\x80\xE2\x82\xAC");
    EXPECT_EQ(records[1].bodyLength, 3u);
    EXPECT_EQ(records[1].body, "x");
    EXPECT_EQ(records[2].kind, "tolvex");
    EXPECT_EQ(records[2].connection, 3u);
    EXPECT_EQ(records[2].humps, (std::vector<QvStandInHump>{{"TNDR", "LOGN", 254, {{"USID", "4\0"s}, {"EMPT", ""}}},
                                                            {"AUTH", "BEGN", 0, {}}}));
    EXPECT_EQ(records[2].answerHumps, (std::vector<QvStandInHump>{{"AUTH", "READ", 0, {{"ADDR", "\0\x01\0\0"s}}}}));
    EXPECT_EQ(records[2].notes, (std::vector<std::string>{"a", ""}));
    // A complete line that breaks a rule is not dropped: it keeps its place in the list as
    // "unparsed", with the line's text in body.
    for (size_t i = 3; i < records.size(); ++i) {
        EXPECT_EQ(records[i].kind, "unparsed") << records[i].body;
        EXPECT_EQ(records[i].body.find('\n'), std::string::npos);
    }
    EXPECT_EQ(records[5].body, "not json");
}

}  // namespace
