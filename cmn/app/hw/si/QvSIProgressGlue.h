// The SI update library's progress sink for the SI engine: each report of
// the image being sent becomes the engine's stage-2 percent over all
// images, (index + done / total) / count. Status texts are dropped and it
// never cancels. Made by the engine per run, on its update thread.
#pragma once

#include "UpdateEngine.h"

#include <functional>

class QvSIProgressGlue final : public QvUUE::IProgress {
public:
    // Called with the stage-2 percent.
    using Report = std::function<void(u32 percent)>;

    explicit QvSIProgressGlue(Report report) : report(std::move(report)) {}

    void Progress(u32 done, u32 total, bool quiet) override;
    void Status(const char*) override {}
    void BeginImage(u32 index, u32 count) override;

private:
    Report report;
    u32 imageCount = 1;
    u32 imageIndex = 0;
};
