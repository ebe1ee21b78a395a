#pragma once
// The system's certificate authorities, read only as far as one handshake needs them.
// Parsing every authority of the store costs about 20 ms for some 150 certificates; a
// chain can only end at an authority whose name (the exact DER bytes, as GnuTLS compares
// them) is the subject or the issuer of one of its certificates, so only those are
// parsed. Whom the program trusts does not change: the same store, the same checks.
#include <QByteArray>
#include <vector>

// The DER certificates of a PEM bundle in which one of names occurs as bytes: the
// candidates, still to be parsed and compared by subject. Blocks other than
// "CERTIFICATE" and blocks that are no valid base64 are passed over.
std::vector<QByteArray> ntsCertificatesNaming(const QByteArray &pemBundle, const std::vector<QByteArray> &names);

// The same from a file, read piece by piece into a small buffer: copying a whole store of
// some 200 KiB into fresh memory cost more than the search itself. Adds to found; false
// when the file cannot be opened or read.
bool ntsCertificatesNamingInFile(const char *path, const std::vector<QByteArray> &names, std::vector<QByteArray> &found,
                                 size_t piece = 4096);

// The bundle GnuTLS takes as the system's trust store on this system.
const char *ntsSystemTrustFile();
