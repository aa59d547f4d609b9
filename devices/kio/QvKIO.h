// QvKIO: one user-client connection to one sub-service of the maker's kernel
// driver, the base of the typed clients in this folder. It connects to the
// sub-service's registry entry, opens and closes it (calls 0 and 1), sends
// QvKIOMsg records, runs the fast traps and maps the sub-service's shared
// memory. Each client is owned by one service object, which calls it from
// its own threads one call at a time; a call runs on the caller's thread and
// is issued once. Nothing here locks, retries or waits.
#pragma once

#include "kio/QvKIORecords.h"

#include "QvIOReturn.h"
#include "QvTypes.h"

#include <cstddef>
#include <memory>
#include <span>

class QvIORegistryEntry;
class QvIOConnect;

class QvKIO {
public:
    static constexpr u32 kOpenSelector = 0;
    static constexpr u32 kCloseSelector = 1;
    static constexpr u32 kSharedBufferType = 0;

    QvKIO();
    // Disconnects.
    virtual ~QvKIO();
    QvKIO(const QvKIO&) = delete;
    QvKIO& operator=(const QvKIO&) = delete;

    // Opens a connection of type 0 to the sub-service, disconnecting an
    // existing one first. False for a null service (an existing connection
    // stays) or when the connection is refused.
    [[nodiscard]] bool connect(const std::shared_ptr<QvIORegistryEntry>& service);
    // Unmaps the shared buffer, closes when opened and drops the connection.
    void disconnect();

    // Call 0; false without a call when not connected. Answers whether opened.
    [[nodiscard]] virtual bool open();
    // Call 1; false without a call when not opened. Not opened afterwards
    // whatever the outcome; true when the call succeeded.
    virtual bool close();

    // The message call with the selector set by setMsgIndex: the record in,
    // the reply into out (a local record when out is null). False without a
    // call when no selector is set, the client is not opened or in is null;
    // a failed call sets the reply's status to QvKIOMsg::kStatusCallFailed.
    [[nodiscard]] bool msg(const QvKIOMsg* in, QvKIOMsg* out);
    void setMsgIndex(u32 selector) { msgSelector = selector; }

    // Fast traps 0, 1 (with the low 32 bits of arg) and 2; false without a
    // call when not opened; true when the trap answered 0.
    [[nodiscard]] bool trap();
    [[nodiscard]] bool trap(u64 arg);
    [[nodiscard]] bool trap(void* first, void* second);

    // Maps memory type `type` into the caller's variables, which are set only
    // on success; the kept type-0 mapping is not touched. False when not
    // opened.
    [[nodiscard]] virtual bool GetSharedBufferWithTypeIndex(void*& address, std::size_t& size, u32 type);
    // Maps memory type 0 when opened and keeps its address and size; true
    // when nothing was attempted or the mapping succeeded. A mapping with a
    // null address or size 0 counts as failed.
    [[nodiscard]] virtual bool MapSharedBuffer();
    // Unmaps memory type 0 at address (null: the kept mapping) while
    // connected, and forgets the kept mapping.
    virtual void UnmapSharedBuffer(void* address);

    bool IsConnected() const { return connection != nullptr; }
    bool IsOpened() const { return opened; }
    void* SharedBuffer() const { return sharedAddress; }
    std::size_t SharedBufferSize() const { return sharedSize; }

protected:
    // What one user-client call carries. Output scalars start at zero; a
    // reply with fewer scalars or a shorter block than asked counts as a
    // failed call (kQvIOReturnError), so no caller reads what the driver did
    // not send.
    struct Call {
        std::span<const u64> scalarsIn{};
        std::span<u64> scalarsOut{};
        const void* blockIn = nullptr;
        std::size_t blockInSize = 0;
        void* blockOut = nullptr;
        std::size_t blockOutSize = 0;
    };

    // One call on the connection; kQvIOReturnError without a connection.
    [[nodiscard]] QvIOReturn CallMethod(u32 selector, const Call& call);
    [[nodiscard]] QvIOReturn CallScalar(u32 selector, std::span<const u64> scalarsIn = {},
                                        std::span<u64> scalarsOut = {});

    QvIOConnect* Connection() const { return connection.get(); }

private:
    std::shared_ptr<QvIOConnect> connection;
    bool opened = false;
    u32 msgSelector = 0;
    void* sharedAddress = nullptr;
    std::size_t sharedSize = 0;
};
