// The device library's ordered map: the base library's QvMap under the
// library's own name, with the same behaviour.
#pragma once

#include "QvMap.h"

template <typename K, typename V>
using QvDMMap = QvMap<K, V>;
