/*
 * Filters a drag step by step: StartTracking notes whether it begins on the detent, then
 * ContinueTracking holds, frees or catches the value, remembering the state and the pointer's
 * place between steps.
 */
#include "QvNSSliderCell.h"

#include <cmath>

void QvNSSliderCell::SetDetent(i32 value, i32 thresholdPixels)
{
    fDetentVal = value;
    fDetentThreshold = thresholdPixels > 0 ? thresholdPixels : 0;
    fAtDetent = false;
}

void QvNSSliderCell::StartTracking(i32 value, QvSliderPoint point)
{
    fAtDetent = HasDetent() && value == fDetentVal;
    fDetentMousePt = point;
}

double QvNSSliderCell::ContinueTracking(QvSliderPoint point, double proposed, bool vertical)
{
    if (!HasDetent())
        return proposed;
    if (fAtDetent) {
        const double moved = vertical ? point.y - fDetentMousePt.y : point.x - fDetentMousePt.x;
        // With a threshold of 5, a move of 4.9 pixels counts as 4 and holds; 5.0 frees the value.
        if (std::trunc(std::fabs(moved)) < fDetentThreshold)
            return fDetentVal;
        fAtDetent = false;
        return proposed;
    }
    // The whole part decides: 50.7 is caught by a detent at 50.
    if (static_cast<i32>(std::trunc(proposed)) == fDetentVal) {
        fAtDetent = true;
        fDetentMousePt = point;
        return fDetentVal;
    }
    return proposed;
}
