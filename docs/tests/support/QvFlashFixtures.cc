/*
 * Hands the flash tests their image and payload bytes and moves a QvDocFlash in and out of memory
 * streams. Reading a fixture throws when the file can't be opened, whereas loading and saving
 * return the QvResult of the step that failed. SplitForm and BigEndianAt decode the chunk layout
 * straight from the bytes, without a document.
 */
#include "support/QvFlashFixtures.h"

#include "QvMemoryFile.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace {

std::vector<u8> ReadWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("missing fixture " + path + " (the flash_images fixture step makes it)");
    return std::vector<u8>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

std::string FlashFixturePath(const std::string& name)
{
    return std::string(QV_FLASH_FIXTURES) + "/" + name + ".img";
}

std::vector<u8> FlashFixture(const std::string& name)
{
    return ReadWholeFile(FlashFixturePath(name));
}

std::vector<u8> FlashFixturePayload(const std::string& name)
{
    return ReadWholeFile(FlashFixturePath(name) + ".payload");
}

QvResult LoadFlashBytes(QvDocFlash& doc, const std::vector<u8>& bytes)
{
    QvMemoryFileStatic file(bytes.data(), bytes.size());
    if (const QvResult result = file.Open(/*readOnly=*/true, 0, /*create=*/false, /*truncate=*/false); QvFailed(result))
        return result;
    return doc.LoadFromStream(&file);
}

QvResult SaveFlashBytes(QvDocFlash& doc, std::vector<u8>& bytes)
{
    QvMemoryFile file;
    if (const QvResult result = file.Open(/*readOnly=*/false, 0, /*create=*/true, /*truncate=*/true); QvFailed(result))
        return result;
    // The result is returned at the end and not checked first, so after a failed save bytes still
    // receives whatever the stream took. If GetData fails, bytes keeps its old contents.
    const QvResult result = doc.SaveToStream(&file);
    const void* data = nullptr;
    u64 size = 0;
    if (QvSucceeded(file.GetData(data, size)))
        bytes.assign(static_cast<const u8*>(data), static_cast<const u8*>(data) + size);
    return result;
}

std::optional<std::vector<u8>> FlashPayload(const QvDocFlash& doc)
{
    IQvFile* image = doc.GetImageFile();
    if (image == nullptr || QvFailed(image->Open(/*readOnly=*/true, 0, /*create=*/false, /*truncate=*/false)))
        return std::nullopt;
    i64 size = 0;
    std::optional<std::vector<u8>> payload;
    if (QvSucceeded(image->GetSize(size))) {
        std::vector<u8> bytes(static_cast<size_t>(size));
        // A short read leaves payload empty, so callers get nothing rather than a partly filled
        // buffer; the image is closed either way.
        if (image->Read(bytes.data(), bytes.size()) == bytes.size())
            payload = std::move(bytes);
    }
    static_cast<void>(image->Close());
    return payload;
}

std::unique_ptr<IQvFile> MemoryImage(const std::vector<u8>& bytes)
{
    auto memory = std::make_unique<QvMemoryFile>();
    // Closed after writing because a reader such as FlashPayload opens the image itself.
    if (QvFailed(memory->Open(/*readOnly=*/false, 0, /*create=*/true, /*truncate=*/true)) ||
        memory->Write(bytes.data(), bytes.size()) != bytes.size() || QvFailed(memory->Close()))
        throw std::runtime_error("memory stream refused the payload");
    return memory;
}

u32 BigEndianAt(const std::vector<u8>& bytes, size_t offset)
{
    if (offset + 4 > bytes.size())
        throw std::out_of_range("word past the end");
    // Widening to u32 before the shift keeps a top byte of 0x80 or more out of the sign bit of
    // int. Bytes 00 00 01 02 give 258.
    return u32(bytes[offset]) << 24 | u32(bytes[offset + 1]) << 16 | u32(bytes[offset + 2]) << 8 | bytes[offset + 3];
}

std::vector<QvRawChunk> SplitForm(const std::vector<u8>& bytes, std::string& formType)
{
    if (bytes.size() < 12 || std::string(bytes.begin(), bytes.begin() + 4) != "FORM")
        throw std::invalid_argument("not a FORM");
    if (BigEndianAt(bytes, 4) + 8 != bytes.size())
        throw std::invalid_argument("the FORM size does not match the file");
    formType.assign(bytes.begin() + 8, bytes.begin() + 12);
    std::vector<QvRawChunk> chunks;
    for (size_t at = 12; at < bytes.size();) {
        const u32 size = BigEndianAt(bytes, at + 4);
        if (at + 8 + size > bytes.size())
            throw std::invalid_argument("a chunk runs past the end");
        chunks.push_back({std::string(bytes.begin() + long(at), bytes.begin() + long(at) + 4), at, size,
                          std::vector<u8>(bytes.begin() + long(at) + 8, bytes.begin() + long(at + 8 + size))});
        // The stated size leaves out the pad byte: a 5-byte chunk at 12 puts the next head at 26.
        // A last odd chunk without its pad steps one past the end, which still ends the loop.
        at += 8 + size + (size & 1);
    }
    return chunks;
}
