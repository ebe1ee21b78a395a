#pragma once
// The checks behind the fuzz targets. Each takes one input of arbitrary bytes and
// stops at the first broken promise through fuzzFailed(), which the fuzzer build
// turns into a crash report and the replay test into a test failure.
#include <cstddef>
#include <cstdint>

[[noreturn]] void fuzzFailed(const char *what, const char *file, int line);

#define FUZZ_CHECK(condition)                                    \
    do {                                                         \
        if (!(condition))                                        \
            fuzzFailed(#condition, __FILE__, __LINE__);          \
    } while (0)

// IniData from the bytes: every Read* on the program's names and on names found in
// the text, then set() and text(): the values set read back, every other value stays.
void checkIniData(const uint8_t *data, size_t size);
// readLists on the bytes: bounded for any count, exactly count entries; then
// writeLists into a file holding the bytes reads back the same lists.
void checkLists(const uint8_t *data, size_t size);
// Datagrams from a loopback server (and from a foreign port) to a TSNTPSend: an
// answer is taken exactly when the server sent a whole message in server mode with
// our transmit time as its origin, the reply is its first 48 bytes; anything else
// changes nothing and does not end the wait; no wait outlasts its time-out; the
// reply check's verdict follows from the header.
void checkSntpReplies(const uint8_t *data, size_t size);
// The NTS key-exchange answer parser on the bytes: bounded, an answer counts as ended
// only at its end-of-message record (every proper beginning of it is Incomplete or
// refused), a complete one keeps the limits, and bytes after the end are refused.
void checkNtsKeRecords(const uint8_t *data, size_t size);
// The NTS reply check on a valid reply with the bytes laid over it (XOR, the rest
// appended): accepted exactly when nothing changed, a NAK only with our identifier;
// the bytes taken as a datagram of their own are never accepted.
void checkNtsReply(const uint8_t *data, size_t size);
