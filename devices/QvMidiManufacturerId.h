// The maker's three-byte MIDI manufacturer id; defined once in the base
// library, where the documents reach it too.
#pragma once

#include "QvMidiConstants.h"
