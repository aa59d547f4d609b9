// QvUUE::UpdateEngine: the update procedure for one SI device node: it reads
// the node's image table, chooses the archive images to send and streams
// each in checksummed chunks of at most 256 bytes. RunUpdate walks an
// archive's nodes with one engine, one message layer and a fresh session
// per node. Failures are thrown (QvUUE exceptions) to the caller, the SI
// engine's update; everything here runs on its update thread.
#pragma once

#include "ImageArchive.h"
#include "UpdateSpsiDevice.h"

#include <optional>
#include <vector>

namespace QvUUE {

struct SessionOptions {
    u8 allowOlder = 0;
    u8 setFlagBit0 = 0;
    u8 allowGuarded = 0;
    u8 includeClass7 = 0;
    bool overrideAddress = false;
    u8 address = 0;
};

// The run's progress sink.
class IProgress {
public:
    virtual ~IProgress() = default;
    virtual void Progress(u32 done, u32 total, bool quiet) = 0;
    // Never called by the library.
    virtual void Notify(u32, u32) {}
    virtual void Status(const char* text) = 0;
    virtual void BeginImage(u32 index, u32 count) = 0;
    virtual bool IsCancelled() { return false; }
};

class UpdateEngine {
public:
    // The largest chunk of image data, in bytes.
    static constexpr u32 kMaxChunkBytes = 256;
    // The most image slots a node may name: as many as a one-byte slot id
    // can, so a faulty table cannot keep a run asking for days.
    static constexpr u32 kMaxSlots = 256;

    struct Session {
        IDevUpdateInterface_V1* device = nullptr;
        SIQueryReply query;
        std::map<u32, DeviceImageInfo> images;
        u32 slotCount = 0;
        SIByteMap bytes;
        SIPropertyMap properties;
        bool open = false;
    };

    // Ends any open session, queries the node, reads its image table and
    // begins a session. kUUEBadInterface for an interface version above 1;
    // the last GetImageInfo's result, so kUUEFailure for a node of 0 slots.
    // Throws kUUEFailure for more than kMaxSlots slots and kUUECancelled when
    // progress is cancelled between two slots.
    [[nodiscard]] UUEResult InitSession(IDevQueryInterface& device, const SessionOptions& options, IProgress& progress);
    // kUUEFailure without an open session.
    [[nodiscard]] UUEResult EndSession();
    // 1 when some image ids are not in the node's table.
    [[nodiscard]] UUEResult SelectImages(std::vector<const ImageArchive::Image*> images,
                                         std::vector<const ImageArchive::Image*>& selected,
                                         const SessionOptions& options) const;
    // kUUENoSession when no session is open.
    [[nodiscard]] UUEResult DoUpdate(const ImageArchive::Image& image, InStream& data, const SessionOptions& options,
                                     IProgress& progress);

    const Session& CurrentSession() const { return session; }

private:
    static bool NeedsUpdate(const DeviceImageInfo& slot, const ImageArchive::Image& image,
                            const SessionOptions& options);
    void SendChunks(const ImageArchive::Image& image, InStream& data, u32 maxChunk, IProgress& progress);

    Session session;
};

// Updates every node of the archive through the service; host is the source
// address of every message. 0, or 1 when unknown images were skipped;
// kUUEFailure for an archive without nodes. Failures are thrown.
[[nodiscard]] UUEResult RunUpdate(const ImageArchive& archive, IQvSIService& service, u8 host,
                                  const SessionOptions& options, IProgress& progress);

}  // namespace QvUUE
