// A set of USB product ids kept as a constant array, and the one lookup in
// it. The device layer's product tables are data, each kept once beside the
// code that reads it.
#pragma once

#include "QvTypes.h"

#include <algorithm>
#include <cstddef>
#include <iterator>

template <std::size_t N>
constexpr bool QvProductSetHas(const u16 (&products)[N], u16 productId)
{
    return std::find(std::begin(products), std::end(products), productId) != std::end(products);
}
