// QvIsBitwiseMovable<T>: whether a T may be moved to another address as raw
// bytes (memmove, realloc) and live on there without its copy constructor or
// destructor running. QvArray moves its elements that way and requires it.
//
// True for trivially copyable types. A class type whose members never point
// into the object itself (heap pointers and counts are fine; std::string,
// std::list and std::function are not) opts in with one declaration beside
// its definition:
//     template <> inline constexpr bool QvIsBitwiseMovable<QvStringEx> = true;
#pragma once

#include <type_traits>

template <typename T>
inline constexpr bool QvIsBitwiseMovable = std::is_trivially_copyable_v<T>;
