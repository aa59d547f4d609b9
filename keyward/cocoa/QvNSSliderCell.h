// QvNSSliderCell: the detent of a slider: while a drag that started at the
// detent value stays within the threshold (whole pixels along the slider's
// axis) of where it met the detent, the value holds at the detent; a drag
// that passes the detent value is caught there again. No detent while the
// threshold is 0. Plain numbers, kept by its QvNSSlider; UI thread.
#pragma once

#include "QvTypes.h"

struct QvSliderPoint {
    double x;
    double y;
};

class QvNSSliderCell {
public:
    void SetDetent(i32 value, i32 thresholdPixels);
    bool HasDetent() const { return fDetentThreshold > 0; }
    i32 DetentValue() const { return fDetentVal; }
    bool IsAtDetent() const { return fAtDetent; }

    // A drag begins at point with the slider at value.
    void StartTracking(i32 value, QvSliderPoint point);
    // The value the drag to point gives, where the slider itself would take
    // proposed.
    double ContinueTracking(QvSliderPoint point, double proposed, bool vertical);
    void StopTracking() { fAtDetent = false; }

private:
    i32 fDetentVal = 0;
    i32 fDetentThreshold = 0;
    bool fAtDetent = false;
    QvSliderPoint fDetentMousePt{0, 0};
};
