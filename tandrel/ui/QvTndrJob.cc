#include "QvTndrJob.h"

#include "QvFileSystem.h"

JOB::JOB(u32 type, const QvTndrReleaseDB::SOFTWARE* software, const QvTndrReleaseDB::RELEASE* release) : Type(type)
{
    if (software != nullptr)
        Software = SOFTWARE{software->name, software->type};
    if (release != nullptr)
        Release = RELEASE{release->id, release->version, release->action, release->quitMode, release->fileName};
}

JOB::~JOB()
{
    // The file is a temporary download; a failure to delete it is no reason
    // to keep the job.
    if (DeleteLocalFile && !LocalPath.IsEmpty())
        static_cast<void>(QvFileSystem::GetInstance()->DelFile(LocalPath));
}
