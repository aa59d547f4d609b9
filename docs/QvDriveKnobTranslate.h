// The drive knob of the KEL Sorn500's amp models, whose scale changed with
// firmware 1.2.1f: a stored knob value is carried from one scale to the
// other through the model pair's two 9-point curves. Pure functions; any
// thread.
#pragma once

#include "QvTypes.h"

// The value v (0 to 1) of a drive knob of the amp model, moved from curve A
// to curve B (up) or back (down). A model outside the pairs keeps v.
float TranslateDriveKnob(float v, u32 model, bool up);
