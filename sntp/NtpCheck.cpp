#include "sntp/NtpCheck.h"

#include "sntp/SNTPsend.h"

NtpCheck checkNtpReply(const NtpPacket &reply)
{
    NtpCheck check;
    if (reply.Stratum == 0) {
        // The code stands in the reference id's four bytes, in the order sent.
        const auto *bytes = reinterpret_cast<const char *>(&reply.ReferenceId);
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
    const int leap = reply.LiVnMode >> 6;
    if (leap == 3 || reply.Stratum >= 16)
        check.verdict = NtpVerdict::Unsynchronised;
    else if (reply.TransmitTimestamp.Seconds == 0 && reply.TransmitTimestamp.Fraction == 0)
        check.verdict = NtpVerdict::ZeroTime;
    return check;
}
