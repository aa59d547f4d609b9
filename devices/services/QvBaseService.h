// The root of every numbered service a device control hands out (secure
// element, direct MIDI, audio engine, DSP, recording configuration, level
// meters, key events, DSP factory, driver messages). A control creates its
// services on first acquisition and deletes them through this base when
// their use count returns to 0; which thread calls a service is its own
// class's business.
#pragma once

class QvBaseService {
public:
    QvBaseService() = default;
    virtual ~QvBaseService() = default;
    QvBaseService(const QvBaseService&) = delete;
    QvBaseService& operator=(const QvBaseService&) = delete;
};
