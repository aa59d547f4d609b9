// QvTndrDevicePictures: the device panel's picture of each known model, by
// device id (and, for the modelling guitar, its edition code). Names are
// pictures of the program's bundle ("dev-<hex id>.png", drawn by
// tools/make_bundle_images.py). A constant table; any thread.
#pragma once

#include "QvTypes.h"

#include <span>

namespace QvTndrDevicePictures {

// The picture name of the model, or null when it has none.
const char* PictureOf(u32 deviceId, u32 edition);

// Every picture name the table uses, once each.
std::span<const char* const> AllPictures();

}  // namespace QvTndrDevicePictures
