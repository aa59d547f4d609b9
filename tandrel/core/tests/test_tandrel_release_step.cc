// Start-up's release database step: it empties the database the
// application embeds and sets this computer's OS id before the list is read.
#include "QvTndrReleaseDB.h"

#include "support/QvTndrAppTest.h"

#include <gtest/gtest.h>

namespace {

class TandrelReleaseStepTest : public QvTndrAppTest {};

TEST_F(TandrelReleaseStepTest, StartUpInitialisesTheReleaseDatabase)
{
    QvTndrReleaseDB& db = app.GetReleaseDB();
    db.BuildLists(0x30002, QvTndrReleaseDB::kNoDevice);
    ASSERT_GE(db.LoadXML(QV_RELEASES_DIR "/os.xml"), 0);
    ASSERT_EQ(db.GetOwnOSId(), 0u);
    ASSERT_EQ(db.GetSoftwareCount(), 0u) << "no OS id yet: nothing fits";

    bool ran = false;
    app.AfterStep(14, [&] {
        ran = true;
        EXPECT_EQ(db.GetOwnOSId(), 24u);
        EXPECT_FALSE(db.IsServerListLoaded());
        // The list read before start-up is gone: building finds nothing.
        db.BuildLists(0x30002, QvTndrReleaseDB::kNoDevice);
        EXPECT_EQ(db.GetSoftwareCount(), 0u);
    });
    ASSERT_EQ(StartUp(app), kQvOK);
    EXPECT_TRUE(ran);
    app.ExitInstance();
}

}  // namespace
