/*
 * Updates SI device nodes from an archive, one node after another. RunUpdate opens a message
 * session per node, InitSession reads the slot table, SelectImages compares the archive's images
 * with those slots, and DoUpdate negotiates and streams each chosen image through SendChunks
 * before EndSession closes up. The session member links these steps: images are looked up in the
 * map InitSession filled, where the slot number serves as image id. Errors travel as returned
 * results and as exceptions; RunUpdate turns the failed results it receives into exceptions.
 */
#include "UpdateEngine.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace QvUUE {

namespace {

// Slot kinds and classes the procedure knows.
constexpr u32 kSlotAlwaysWritten1 = 4;
constexpr u32 kSlotAlwaysWritten2 = 5;
constexpr u32 kSlotNeverWritten = 3;
constexpr u32 kClassPatches = 7;

// Throws the call's failure, or the device's; deviceResult is read after the
// call that fills it, whatever order the arguments are evaluated in.
void ThrowOnDeviceFailure(const UUEResult& call, const i32& deviceResult)
{
    // The call's failure goes first, since deviceResult may still hold the caller's initial 0 when
    // the exchange did not complete.
    ThrowIfFailed(call);
    if (deviceResult < 0)
        throw DeviceException(deviceResult);
}

void ThrowIfCancelled(IProgress& progress)
{
    if (progress.IsCancelled())
        throw UpdateException(kUUECancelled, "Update cancelled");
}

}  // namespace

UUEResult UpdateEngine::InitSession(IDevQueryInterface& device, const SessionOptions&, IProgress& progress)
{
    if (session.open)
        static_cast<void>(EndSession());  // a failed end leaves nothing to keep
    SIQueryReply query;
    const UUEResult queried = device.Query(query);
    if (queried.Failed())
        return queried;
    if (query.version > 1)
        return {kUUEBadInterface, 0};
    IDevUpdateInterface_V1* update = device.GetInterface(query.version);
    if (update == nullptr)
        return {kUUEBadInterface, 0};
    // Replacing the whole session drops the previous node's slots, which would otherwise be
    // matched against this node's images.
    session = Session{};
    session.device = update;
    session.query = query;
    ThrowIfFailed(update->GetImageTable(session.slotCount, session.bytes, session.properties));
    // Checked before BeginSession, so an oversized table is refused with no session begun; 256
    // slots pass, 257 do not.
    if (session.slotCount > kMaxSlots)
        throw UpdateException(kUUEFailure, "Too many image slots on the device");
    i32 deviceResult = 0;
    ThrowOnDeviceFailure(update->BeginSession(deviceResult), deviceResult);
    // Set before the slots are read, so after a cancel or failure in the loop a later EndSession
    // still sends the end command.
    session.open = true;
    UUEResult result{kUUEFailure, 0};
    for (u32 slot = 0; slot < session.slotCount; ++slot) {
        ThrowIfCancelled(progress);
        DeviceImageInfo info;
        result = update->GetImageInfo(slot, info);
        ThrowIfFailed(result);
        session.images[slot] = std::move(info);
    }
    return result;
}

UUEResult UpdateEngine::EndSession()
{
    if (session.device == nullptr)
        return {kUUEFailure, 0};
    if (!session.open)
        return {kUUEOK, 0};
    // Cleared before the command goes out, because that call can throw and a repeat must not send
    // it again.
    session.open = false;
    i32 deviceResult = 0;
    u8 byte = 0;
    u32 word = 0;
    return session.device->EndSession(deviceResult, byte, word);
}

// The order of the tests matters: a never-written kind wins over the class, and the class wins
// over versions and the guard.
bool UpdateEngine::NeedsUpdate(const DeviceImageInfo& slot, const ImageArchive::Image& image,
                               const SessionOptions& options)
{
    const bool needed =
        slot.installedVersion < image.version || (slot.installedVersion > image.version && options.allowOlder != 0);
    if (slot.slotKind == kSlotNeverWritten)
        return false;
    // The option alone decides here: with includeClass7 set, an image is sent even at an equal
    // version.
    if (slot.slotClass == kClassPatches)
        return options.includeClass7 != 0;
    if (slot.guarded != 0)
        return needed && options.allowGuarded != 0;
    return needed;
}

// Works in two passes: slots of kinds 4 and 5 first, in ascending slot order and without a version
// check, then the remaining images through NeedsUpdate. With slots 0 (kind 1) and 2 (kind 4) and
// images 0, 2 and 9, image 2 comes first, 0 follows if NeedsUpdate agrees, and 9 turns the result
// into kUUESkippedImages.
UUEResult UpdateEngine::SelectImages(std::vector<const ImageArchive::Image*> images,
                                     std::vector<const ImageArchive::Image*>& selected,
                                     const SessionOptions& options) const
{
    std::vector<const ImageArchive::Image*> chosen;
    for (const auto& entry : session.images) {
        const u32 slot = entry.first;
        if (entry.second.slotKind != kSlotAlwaysWritten1 && entry.second.slotKind != kSlotAlwaysWritten2)
            continue;
        const auto found = std::find_if(images.begin(), images.end(),
                                        [slot](const ImageArchive::Image* image) { return image->imageId == slot; });
        if (found != images.end()) {
            chosen.push_back(*found);
            // Erasing from the by-value copy keeps the second pass from choosing this image again.
            // Another image with the same id stays and is judged by NeedsUpdate.
            images.erase(found);
        }
    }
    UUEResult result{kUUEOK, 0};
    for (const ImageArchive::Image* image : images) {
        const auto slot = session.images.find(image->imageId);
        if (slot == session.images.end()) {
            result.code = kUUESkippedImages;
            continue;
        }
        if (NeedsUpdate(slot->second, *image, options))
            chosen.push_back(image);
    }
    selected = std::move(chosen);
    return result;
}

UUEResult UpdateEngine::DoUpdate(const ImageArchive::Image& image, InStream& data, const SessionOptions& options,
                                 IProgress& progress)
{
    if (!session.open)
        return {kUUENoSession, 0};
    progress.Progress(0, 1, true);
    progress.Status("Preparing update");
    const auto slot = session.images.find(image.imageId);
    if (slot == session.images.end())
        throw UpdateException(kUUEFailure, "Invalid image ID in update archive");
    u32 flags = image.flags;
    if (options.setFlagBit0 != 0)
        flags |= 1;
    if (image.wordSize != slot->second.wordSize)
        throw UpdateException(kUUEFailure, "Image word size mismatch");
    // The checksum and the chunk limit are defined for these sizes only.
    if (!SIIsElementSize(image.wordSize))
        throw UpdateException(kUUEFailure, "Unsupported image word size");

    IDevUpdateInterface_V1& device = *session.device;
    progress.Status("Negotiating update");
    ThrowIfCancelled(progress);
    u32 maxChunk = 0;
    SIPropertyMap properties;
    ThrowIfFailed(device.NegotiateTransfer(
        {image.imageId, flags, image.wordCount, image.deviceParam1, image.deviceParam2}, maxChunk, properties));

    progress.Status("Starting update");
    ThrowIfCancelled(progress);
    i32 deviceResult = 0;
    ThrowOnDeviceFailure(device.StartTransfer(deviceResult), deviceResult);

    SendChunks(image, data, maxChunk, progress);

    progress.Status("Finalizing update");
    progress.Progress(0, 1, true);
    progress.Status("Ending update");
    ThrowOnDeviceFailure(device.FinishTransfer(deviceResult), deviceResult);
    return {kUUEOK, 0};
}

void UpdateEngine::SendChunks(const ImageArchive::Image& image, InStream& data, u32 maxChunk, IProgress& progress)
{
    const u32 wordSize = image.wordSize;
    // maxChunk counts elements and kMaxChunkBytes counts bytes, hence the division: wordSize 4 and
    // maxChunk 100 give min(100, 64) = 64 elements.
    const u32 chunkLimit = std::min(maxChunk, kMaxChunkBytes / wordSize);
    SIDataBuffer chunk;
    chunk.Resize(size_t(wordSize) * chunkLimit);
    std::memset(chunk.Data(), 0, chunk.Size());
    progress.Status("Sending update");
    progress.Progress(0, image.wordCount, false);

    u32 done = 0;
    u32 asked = chunkLimit;
    for (u32 index = 0; done < image.wordCount; ++index) {
        // Bounded by the node's last request, the remainder and the buffer. For 150 elements, a
        // limit of 64 and a node that keeps asking for 64, the chunks are 64, 64 and 22, so done
        // reaches wordCount without passing it.
        const u32 n = std::min({asked, image.wordCount - done, chunkLimit});
        // A size of 0, from the negotiation or the node's last reply, would leave done unchanged
        // and the loop endless; -1 makes it end as a read error.
        const int read = n == 0 ? -1 : data.Read(chunk.Data(), wordSize, n);
        if (read < 1)
            throw UpdateException(kUUEFailure, "Stream read failed (error)");
        if (u32(read) < n)
            throw UpdateException(kUUEFailure, "Stream read failed (count mismatch)");
        const SIChunk sent{index, ChecksumOf(chunk.Data(), wordSize, n), chunk.Data(), wordSize, n};
        i32 deviceResult = 0;
        u32 nextChunk = 0;
        const UUEResult call = session.device->SendChunk(sent, deviceResult, nextChunk);
        asked = nextChunk;
        done += n;
        progress.Progress(done, image.wordCount, false);
        // Checked before the call's outcome, so a cancel ends the run as kUUECancelled even if the
        // node also refused this chunk.
        ThrowIfCancelled(progress);
        ThrowOnDeviceFailure(call, deviceResult);
    }
}

UUEResult RunUpdate(const ImageArchive& archive, IQvSIService& service, u8 host, const SessionOptions& options,
                    IProgress& progress)
{
    UUEResult result{kUUEFailure, 0};
    UpdateEngine engine;
    QvSIMsgLayer layer(service);
    bool skipped = false;
    for (const std::unique_ptr<ImageArchive::Node>& node : archive.nodes) {
        const u8 address = options.overrideAddress ? options.address : u8(node->address);
        SISession* session = nullptr;
        ThrowIfFailed(layer.CreateSession(session, host, address, kSIPort));
        const auto destroy = [&](SISession* made) { layer.DestroySession(made); };
        // Declared after layer and before device, so on leaving the iteration, also by an
        // exception, device goes first and the session is destroyed while layer exists.
        const std::unique_ptr<SISession, decltype(destroy)> sessionHold(session, destroy);
        UpdateSpsiDevice device(layer, session);

        const UUEResult initialised = engine.InitSession(device, options, progress);
        if (initialised.Failed())
            throw UUEResultEx(initialised);
        std::vector<const ImageArchive::Image*> images;
        for (const std::unique_ptr<ImageArchive::Image>& image : node->images)
            images.push_back(image.get());
        std::vector<const ImageArchive::Image*> selected;
        if (engine.SelectImages(images, selected, options).code == kUUESkippedImages)
            skipped = true;
        for (u32 i = 0; i < selected.size(); ++i) {
            progress.BeginImage(i, u32(selected.size()));
            const ImageArchive::Image& image = *selected[i];
            MemoryInStream data(image.data.Data(), u32(image.data.Size()));
            const UUEResult updated = engine.DoUpdate(image, data, options, progress);
            if (updated.Failed())
                throw UUEResultEx(updated);
        }
        result = engine.EndSession();
        if (result.Failed())
            throw UUEResultEx(result);
    }
    // Each node overwrites result, so images skipped at an earlier node are remembered in skipped
    // and reported here.
    if (skipped && !result.Failed())
        result.code = kUUESkippedImages;
    return result;
}

}  // namespace QvUUE
