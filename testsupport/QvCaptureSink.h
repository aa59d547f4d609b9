// A trace sink for tests: registers itself for its lifetime and records every
// line it receives, so a test can compare what was traced.
#pragma once

#include "QvTrace.h"

#include <mutex>
#include <string>
#include <vector>

class QvCaptureSink : public QvTraceSink {
public:
    QvCaptureSink() { AddTraceSink(this); }
    ~QvCaptureSink() override { RemoveTraceSink(this); }

    void OutputTrace(const char* text, u32 level) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        lines.push_back({text, level});
    }

    struct Line {
        std::string text;
        u32 level;
    };

    std::vector<Line> Lines() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return lines;
    }

    // The texts of the lines traced at level.
    std::vector<std::string> LinesAtLevel(u32 level) const
    {
        std::vector<std::string> texts;
        for (const Line& line : Lines()) {
            if (line.level == level)
                texts.push_back(line.text);
        }
        return texts;
    }

    // Every line received, joined.
    std::string Text() const
    {
        std::string joined;
        for (const Line& line : Lines())
            joined += line.text;
        return joined;
    }

    void Clear()
    {
        std::lock_guard<std::mutex> lock(mutex);
        lines.clear();
    }

private:
    mutable std::mutex mutex;
    std::vector<Line> lines;
};
