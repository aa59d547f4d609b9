// The fixture of the download suites: the HTTP end-to-end fixture with the
// origin stand-in also serving a folder of files (--files), run at the test
// time scale, with a destination folder and a look at the private temporary
// folder where downloads land first. The test's main thread owns it.
#pragma once

#include "QvClockScale.h"
#include "QvFileDownload.h"
#include "QvFileSystem.h"
#include "support/QvDownloadLog.h"
#include "support/QvStandInNetTest.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QvDownloadTest : public QvStandInNetTest {
public:
    static constexpr const char* kLocalFile = "local3000.bin";
    static constexpr std::size_t kLocalFileBytes = 3000;

    static void SetUpTestSuite()
    {
        QvSetConsoleTrace(false);
        files = new QvTempFolder;
        ASSERT_TRUE(QvWriteTestFile(*files / kLocalFile, Pattern(kLocalFileBytes)));
        auto server = std::make_unique<QvStandInServer>();
        if (server->Start(QvStandInScript("origin.py"),
                          {"--port", "0", "--tls-port", "0", "--cert", kCerts + "/localhost.pem", "--key",
                           kCerts + "/localhost.key", "--files", files->Path()}))
            origin = server.release();
        else
            ADD_FAILURE() << "the origin stand-in did not start";
    }
    static void TearDownTestSuite()
    {
        QvStandInNetTest::TearDownTestSuite();
        delete files;
        files = nullptr;
    }

protected:
    void SetUp() override
    {
        QvStandInNetTest::SetUp();
        // A TLS handshake with the Python stand-in can take longer than the
        // scaled default on a loaded machine while another transfer runs.
        network.SetHandshakeTimeoutMs(10 * QvNetwork::kDefaultHandshakeTimeoutMs);
        std::filesystem::create_directories(outFolder);
    }

    static std::string Url(const std::string& path, bool tls = false)
    {
        return std::string(tls ? "https" : "http") +
               "://localhost:" + std::to_string(tls ? origin->TlsPort() : origin->Port()) + path;
    }

    // A loopback port that nothing listens on.
    static std::string RefusedUrl()
    {
        const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        static_cast<void>(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address));
        static_cast<void>(::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &size));
        ::close(probe);
        return "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/length/10";
    }

    // The private temporary folder downloads start in.
    std::string TempFolder() const { return home / "xdg-cache/Quorvel/TemporaryItems"; }

    // The download files left in the temporary folder.
    std::vector<std::string> TempFiles() const
    {
        std::vector<std::string> names;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(TempFolder(), error))
            if (entry.path().filename().string().rfind(QvFileDownload::kTempPrefix, 0) == 0)
                names.push_back(entry.path().string());
        return names;
    }

    static std::optional<std::string> Read(const std::string& path) { return QvReadTestFile(path); }
    static bool Exists(const std::string& path) { return std::filesystem::exists(path); }

    // One download through QvFileDownload, waited for and deleted.
    struct Outcome {
        std::vector<QvDownloadLog::Notice> notices;
        std::vector<long> finals;
        std::string destination;
    };
    Outcome Download(const std::string& url, const std::string& destination, bool overwrite = false)
    {
        QvDownloadLog log;
        auto download = std::make_unique<QvFileDownload>(&network, url.c_str(), destination.c_str(), overwrite);
        EXPECT_EQ(download->Start(QvDownloadLog::OwnerCallback, &log, 0), 1) << url;
        EXPECT_TRUE(log.WaitForFinal()) << url;
        Outcome outcome;
        outcome.destination = static_cast<const char*>(download->GetDestination());
        download.reset();
        outcome.notices = log.Notices();
        outcome.finals = log.Finals();
        return outcome;
    }

    static inline QvTempFolder* files = nullptr;
    QvScopedTimeScale scale;
    const std::string outFolder = home / "out";
    const std::string destination = outFolder + "/result.bin";
};
