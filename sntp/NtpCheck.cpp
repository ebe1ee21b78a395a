/*
 * Judges one server reply by its header and transmit time. The tests run in order and the first
 * that applies decides, so a kiss code is read before leap bits or time. A reply that passes them
 * all keeps the verdict NtpCheck starts with.
 */
#include "sntp/NtpCheck.h"

#include "sntp/SNTPsend.h"

#include <cmath>

int64_t buildTimeUnixSeconds()
{
    return QUORVEL_BUILD_TIME;
}

NtpCheck checkNtpReply(const NtpPacket &reply, int64_t earliestUnixSeconds)
{
    NtpCheck check;
    if (reply.Stratum == 0) {
        // The code stands in the reference id's four bytes, in the order sent.
        const auto *bytes = reinterpret_cast<const char *>(&reply.ReferenceId);
        // Stops at a zero byte, so a three-letter code carries no padding.
        for (int i = 0; i < 4 && bytes[i] != 0; ++i)
            check.kissCode += bytes[i];
        const std::string &code = check.kissCode;
        if (code == "RATE")
            check.verdict = NtpVerdict::KissRate;
        else if (code == "DENY" || code == "RSTR")
            check.verdict = NtpVerdict::KissDenied;
        else if (code == "INIT" || code == "STEP")
            check.verdict = NtpVerdict::KissNotSynchronised;
        else
            check.verdict = NtpVerdict::KissOther;
        return check;
    }
    // The leap indicator is the top two bits: 0xE4 gives 3, unsynchronised.
    const int leap = reply.LiVnMode >> 6;
    if (leap == 3 || reply.Stratum >= 16) {
        check.verdict = NtpVerdict::Unsynchronised;
        return check;
    }
    if (reply.TransmitTimestamp.Seconds == 0 && reply.TransmitTimestamp.Fraction == 0) {
        check.verdict = NtpVerdict::ZeroTime;
        return check;
    }
    // The date-time value counts days from 30 December 1899; 1 January 1970 is day 25569.
    const double days = DecodeTimestamp(reply.TransmitTimestamp.Seconds, reply.TransmitTimestamp.Fraction);
    const auto unixMs = static_cast<int64_t>(std::llround((days - 25569.0) * 86400000.0));
    if (unixMs < earliestUnixSeconds * 1000) {
        check.verdict = NtpVerdict::BeforeBuild;
        // Set only for this verdict; a time equal to the limit passes.
        check.unixMs = unixMs;
    }
    return check;
}
