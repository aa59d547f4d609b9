// QvTndrOptions: the updater's option record and the settings its command
// line gives (server hosts, a local release list, login values). Owned by
// the application object; filled on the UI thread during start-up. The ping
// interval is the one field other threads write.
#pragma once

#include "QvArray.h"
#include "QvStringEx.h"
#include "QvTypes.h"

#include <atomic>

struct QvTndrOptions {
    static constexpr u32 kDefaultNetworkTimeout = 60;
    static constexpr u32 kDefaultCreatorCode = 0x51554F52u;  // 'QUOR'

    u32 networkTimeout = kDefaultNetworkTimeout;  // seconds
    std::atomic<u32> pingInterval{1};              // seconds between idle server pings
    i32 preferredProductId = -1;                   // -1: none
    QvStringEx user;
    QvStringEx password;
    QvStringEx group;
    bool busy = false;  // a job runs: the system must not sleep
    u32 creatorCode = kDefaultCreatorCode;

    QvStringEx tolvexHost;
    QvStringEx webHost;
    QvStringEx localXmlPath;  // empty: the release list comes from the server
    // Where the tone tools send devices without a transfer window.
    QvStringEx toneSharingSiteAddress;
};

// The command-line reading of start-up.
class QvTndrCommandLine {
public:
    static constexpr const char* kDefaultTolvexHost = "tolvex.quorvel.invalid";
    static constexpr const char* kDefaultWebHost = "www.quorvel.invalid";

    // Whether argument is "/key=..." or "-key=..." (key in any case); value
    // is the rest, emptied first. With stripUrl a scheme up to "://" goes,
    // then everything from a "/" that is not the first character.
    static bool GetValue(const QvStringEx& argument, const char* key, bool stripUrl, QvStringEx& value);

    // Sets both hosts to their defaults and the local path empty, then
    // applies every argument in order: the first key that matches takes it,
    // a later argument overrides an earlier one. The tone-sharing address is
    // then "https://" + the web host + "/tones/".
    static void Apply(const QvArray<QvStringEx>& arguments, QvTndrOptions& options);
};
