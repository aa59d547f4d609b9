// The installer launch from disk images: the disk-image tool unpacks the
// fixture images (written by tools/make_installer_image.py) into its private
// folder and the search starts the right installer, whose fixture program
// records its start; bad images are refused with nothing written outside the
// tool's folder, and a tool that fails, prints no mount line or hangs counts
// as a failed launch.
#include "QvClockScale.h"
#include "QvScopedVariables.h"
#include "QvTempFolder.h"
#include "QvTndrInstaller.h"
#include "QvWaitUntil.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;

const std::string kImages = QV_INSTALLER_IMAGES_DIR;

class InstallerTest : public QvClockScaleTest {
protected:
    void SetUp() override
    {
        QvClockScaleTest::SetUp();
        variables.Set("XDG_RUNTIME_DIR", runtime.Path().c_str());
        variables.Set("QUORVEL_DISKIMAGE_TOOL", QV_DISKIMAGE_TOOL);
        variables.Set("QV_INSTALLER_RECORD", Record().c_str());
    }

    std::string Record() const { return scratch / "started.txt"; }
    std::string Volumes() const { return runtime / "quorvel/volumes"; }
    // The recorded installer start, relative to its volume folder.
    std::string Started() const
    {
        std::string line;
        QvWaitUntil([&] {
            line = QvReadTestFile(Record()).value_or("");
            return !line.empty() && line.back() == '\n';
        });
        const std::string prefix = Volumes() + "/";
        if (line.rfind(prefix, 0) == 0)
            line = line.substr(line.find('/', prefix.size()) + 1);
        return line;
    }
    // Every entry below the runtime folder, relative to it.
    std::vector<std::string> Written() const
    {
        std::vector<std::string> entries;
        for (const auto& entry : fs::recursive_directory_iterator(runtime.Path()))
            entries.push_back(fs::relative(entry.path(), runtime.Path()).string());
        std::sort(entries.begin(), entries.end());
        return entries;
    }

    QvTempFolder runtime;
    QvTempFolder scratch;
    QvScopedVariables variables;
};

TEST_F(InstallerTest, TheSearchLaunchesTheFirstInstallerByKind)
{
    struct Row {
        const char* image;
        const char* started;  // relative to the volume folder
    } rows[] = {
        {"mpkg-and-pkg.img", "Setup.mpkg/Contents/MacOS/install\n"},
        {"plain-pkg.img", "Driver.pkg\n"},
        {"app.img", "Tool.app/Contents/MacOS/install\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.image);
        fs::remove(Record());
        ASSERT_TRUE(QvTndrInstaller::MountImageAndRunInstaller((kImages + "/" + row.image).c_str()));
        EXPECT_EQ(Started(), row.started);
    }
    // Each image stays attached in a folder of its own, private to the user.
    struct stat info {};
    ASSERT_EQ(stat((Volumes() + "/3").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

// Nothing launchable, no archive, or an archive that reaches outside: the
// launch fails, nothing starts, and a refused image leaves no volume.
TEST_F(InstallerTest, BadImagesFailAndWriteNothingOutside)
{
    struct Row {
        const char* image;
        bool volumeKept;  // the tool accepted the image
    } rows[] = {
        {"nothing.img", true},   {"not-an-image.img", false}, {"dotdot.img", false},
        {"absolute.img", false}, {"link.img", false},         {"past-end.img", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.image);
        fs::remove_all(Volumes());
        EXPECT_FALSE(QvTndrInstaller::MountImageAndRunInstaller((kImages + "/" + row.image).c_str()));
        EXPECT_FALSE(fs::exists(Record()));
        const std::vector<std::string> written = Written();
        if (row.volumeKept) {
            EXPECT_NE(std::find(written.begin(), written.end(), "quorvel/volumes/1/readme.txt"), written.end());
        } else {
            EXPECT_EQ(written, (std::vector<std::string>{"quorvel", "quorvel/volumes"}));
        }
    }
    EXPECT_FALSE(fs::exists(runtime / "x"));
    EXPECT_FALSE(fs::exists(runtime / "quorvel/x"));
    EXPECT_FALSE(fs::exists("/tmp/qv-absolute-x"));
}

// A tool that fails, prints no mount line, or never ends (stopped at its
// bound of clock time) counts as a failed launch.
TEST_F(InstallerTest, AToolWithoutAMountLineFails)
{
    struct Row {
        const char* name;
        const char* script;
    } rows[] = {
        {"fails", "#!/bin/sh\necho \"/dev/qvimg1\tApple_HFS\t$0\"\nexit 1\n"},
        {"no mount line", "#!/bin/sh\necho '/dev/qvimg1\tGUID_partition_scheme'\n"},
        {"hangs", "#!/bin/sh\nexec sleep 600\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string tool = scratch / "tool.sh";
        ASSERT_TRUE(QvWriteTestFile(tool, row.script));
        fs::permissions(tool, fs::perms::owner_all);
        QvScopedVariables named("QUORVEL_DISKIMAGE_TOOL", tool);
        EXPECT_FALSE(QvTndrInstaller::MountImageAndRunInstaller((kImages + "/plain-pkg.img").c_str()));
        EXPECT_FALSE(fs::exists(Record()));
    }
}

TEST(InstallerMountLineTest, TheFolderFollowsTheFirstMatchingLine)
{
    struct Row {
        const char* output;
        const char* folder;
    } rows[] = {
        {"/dev/disk2\tGUID_partition_scheme\t\n/dev/disk2s1\tApple_HFS\t/Volumes/Setup Disk\n", "/Volumes/Setup Disk"},
        {"/dev/qvimg4\tApple_HFS\t/run/user/1/quorvel/volumes/4\r\n", "/run/user/1/quorvel/volumes/4"},
        {"/dev/disk3\tApple_HFS\n", ""},
        {"Apple_HFS /Volumes/x without a device\n", ""},
        {"", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.output);
        EXPECT_EQ(QvTndrInstaller::MountPointOf(row.output), row.folder);
    }
}

}  // namespace
