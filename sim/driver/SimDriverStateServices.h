// The sub-services of the simulated kernel driver that keep settings: a
// getter answers what its setter stored, for the device as a whole (all its
// clients see one state). cwaudio_stub (the audio engine) also maps a 4 KiB
// shared buffer of type 0 per connection, whose word i holds i, and answers
// call 15 with the byte count asked for divided by four, unchecked against
// that buffer; its call 4 echoes a stored 28-byte format. khbconfig keeps the
// input and meter selection, kev 264-byte actions by (table, key).
#pragma once

#include "SimDriverSubService.h"

#include <array>
#include <map>
#include <mutex>
#include <utility>

// The shared buffer of type 0 of one connection.
class SimDriverSharedSession : public SimDriverSession {
public:
    static constexpr size_t kSize = 4096;

    SimDriverSharedSession();
    // Memory type 0: the buffer.
    void MapShared(void*& address, size_t& size);

    std::array<u8, kSize> shared;
};

class SimDriverAudioService : public SimDriverSubService {
public:
    static constexpr size_t kFormatSize = 28;
    // The format call 4 answers: 48000 Hz, 2 channels, 24 bits, the rest 0.
    static std::array<u8, kFormatSize> StoredFormat();

    explicit SimDriverAudioService(SimDriverHost& host);

    std::optional<SimDriverCallShape> Shape(u32 selector) const override;
    std::unique_ptr<SimDriverSession> NewSession() override;
    QvIOReturn Call(SimDriverSession& session, u32 selector, QvIOMethodArgs& args, const QvIOAsyncWake* wake) override;
    QvIOReturn Map(SimDriverSession& session, u32 type, void*& address, size_t& size) override;

private:
    std::mutex mutex;
    bool streaming = false;
    u32 ppu = 256;
    std::map<u32, bool> monitorBoost;  // by stream
};

class SimDriverConfigService : public SimDriverSubService {
public:
    explicit SimDriverConfigService(SimDriverHost& host);

    std::optional<SimDriverCallShape> Shape(u32 selector) const override;
    QvIOReturn Call(SimDriverSession& session, u32 selector, QvIOMethodArgs& args, const QvIOAsyncWake* wake) override;

private:
    std::mutex mutex;
    u8 input = 0;
    std::array<u8, 2> meters{};
};

class SimDriverKeyEventService : public SimDriverSubService {
public:
    static constexpr size_t kActionSize = 264;

    explicit SimDriverKeyEventService(SimDriverHost& host);

    std::optional<SimDriverCallShape> Shape(u32 selector) const override;
    QvIOReturn Call(SimDriverSession& session, u32 selector, QvIOMethodArgs& args, const QvIOAsyncWake* wake) override;

private:
    std::mutex mutex;
    std::map<std::pair<u32, u32>, std::array<u8, kActionSize>> actions;  // by (table, key)
};
