// Access to the flash image fixtures that the generator writes into the build
// tree before the flash suites run (each image beside its known payload), and
// small helpers to load an image from bytes and to take a document's payload
// out again. A splitter reads the chunk layout of a big-endian form on its
// own, without the engine under test. Used on the test's thread.
#pragma once

#include "QvDocFlash.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

// The image and its payload, by fixture name ("qvff_two_dinf").
std::vector<u8> FlashFixture(const std::string& name);
std::vector<u8> FlashFixturePayload(const std::string& name);
std::string FlashFixturePath(const std::string& name);

// Loads bytes through a read-only memory stream.
[[nodiscard]] QvResult LoadFlashBytes(QvDocFlash& doc, const std::vector<u8>& bytes);
// Everything SaveToStream writes.
[[nodiscard]] QvResult SaveFlashBytes(QvDocFlash& doc, std::vector<u8>& bytes);
// The document's payload; nothing when it has none or it cannot be read.
std::optional<std::vector<u8>> FlashPayload(const QvDocFlash& doc);
// A memory stream holding bytes, for SetImageFile.
std::unique_ptr<IQvFile> MemoryImage(const std::vector<u8>& bytes);

// One chunk of a big-endian form as the file holds it.
struct QvRawChunk {
    std::string id;
    size_t headAt;  // offset of the 8-byte head
    u32 size;       // as stated
    std::vector<u8> data;
};
// The form's type and its chunks; throws on a form that does not add up.
std::vector<QvRawChunk> SplitForm(const std::vector<u8>& bytes, std::string& formType);

// A big-endian u32 at offset.
u32 BigEndianAt(const std::vector<u8>& bytes, size_t offset);
