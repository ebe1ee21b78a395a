#pragma once
// Whether the time in an NTP reply can be used at all: one check of the header
// for every path, plain SNTP and NTS alike. It says nothing about whether the
// reply answers our request; each path checks that itself first.
#include <cstdint>
#include <string>

struct NtpPacket;

enum class NtpVerdict {
    Usable,
    KissRate,            // Kiss-o'-Death "RATE": this computer asks too often
    KissDenied,          // "DENY" or "RSTR": the server refuses us
    KissNotSynchronised, // "INIT" or "STEP": the server has no time yet
    KissOther,           // any other code
    Unsynchronised,      // leap indicator 3 (alarm) or stratum 16 and above: the server does not know the time
    ZeroTime,            // a transmit time of 0 (1 January 1900)
    BeforeBuild,         // a transmit time before this program was built, which cannot be right
};

struct NtpCheck {
    NtpVerdict verdict = NtpVerdict::Usable;
    std::string kissCode; // a Kiss-o'-Death's code: the reference id's bytes up to the first zero, as sent
    int64_t unixMs = 0;   // BeforeBuild: the transmit time, milliseconds since 1970 (UTC)
};

// When this program was built, in seconds since 1970: the earliest time that can be
// right. The same for every build of the same sources (CMakeLists.txt says how).
int64_t buildTimeUnixSeconds();

// Stratum 0 is a Kiss-o'-Death (RFC 4330 §8) whatever else the header says; then
// an unsynchronised server; then a zero transmit time; then one before earliest
// (seconds since 1970), read in the era the top bit of its seconds gives (1968 to 2104).
NtpCheck checkNtpReply(const NtpPacket &reply, int64_t earliestUnixSeconds = buildTimeUnixSeconds());
