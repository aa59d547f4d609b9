// Reading files in the toolkit's piece size: images are read through QvFile
// 4096 bytes at a time (a bundle's header and table come in one read or two). Called on any thread.
#pragma once

#include "QvFile.h"

#include <cstddef>
#include <vector>

constexpr size_t kZVReadPieceBytes = 4096;

// Reads up to count bytes into buffer in pieces; answers how many arrived
// before the stream ran dry or failed.
size_t ZVReadPieces(IQvFile& file, void* buffer, size_t count);

// The stream's bytes from its position: count of them or, with count 0, up to
// its end; fewer when the stream runs dry or fails first.
std::vector<unsigned char> ZVReadRest(IQvFile& file, size_t count);
