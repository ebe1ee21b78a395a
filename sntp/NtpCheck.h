#pragma once
// Whether the time in an NTP reply can be used at all: one check of the header
// for every path, plain SNTP and NTS alike. It says nothing about whether the
// reply answers our request; each path checks that itself first.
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
};

struct NtpCheck {
    NtpVerdict verdict = NtpVerdict::Usable;
    std::string kissCode; // a Kiss-o'-Death's code: the reference id's bytes up to the first zero, as sent
};

// Stratum 0 is a Kiss-o'-Death (RFC 4330 §8) whatever else the header says; then
// an unsynchronised server; then a zero transmit time.
NtpCheck checkNtpReply(const NtpPacket &reply);
