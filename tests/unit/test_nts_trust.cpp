// The choice of authorities from the system's trust store.
#include "sntp/NtsTrust.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <vector>

namespace {

// Only blocks whose DER holds one of the names come back, decoded; line ends of either
// kind are read, anything that is not a whole, valid certificate block is passed over.
TEST(NtsTrustStore, CertificatesNamingOneOfTheNames)
{
    const QByteArray alpha("\x30\x0b" "CN=Alpha CA-", 13), beta("\x30\x0a" "CN=Beta CA", 12);
    const QByteArray first = "\x30\x82" + alpha + "payload one";
    const QByteArray second = "\x30\x82" + beta + "payload, two";
    const QByteArray third = "\x30\x82" "issuer " + alpha + " xy"; // 25 bytes, 26 above: both paddings
    auto pem = [](const char *type, const QByteArray &der, const char *eol) {
        QByteArray text = QByteArray("-----BEGIN ") + type + "-----" + eol;
        const QByteArray body = der.toBase64();
        for (qsizetype at = 0; at < body.size(); at += 16)
            text += body.mid(at, 16) + eol;
        return text + "-----END " + type + "-----" + eol;
    };
    const QByteArray bundle = "# a comment\n" + pem("CERTIFICATE", first, "\n") + pem("PRIVATE KEY", alpha, "\n")
        + pem("CERTIFICATE", second, "\r\n") + "-----BEGIN CERTIFICATE-----\n%%%notbase64" + alpha.toBase64()
        + "\n-----END CERTIFICATE-----\n" + pem("CERTIFICATE", third, "\n")
        + "-----BEGIN CERTIFICATE-----\n" + alpha.toBase64(); // cut short

    EXPECT_EQ(ntsCertificatesNaming(bundle, {alpha}), (std::vector<QByteArray>{first, third}));
    EXPECT_EQ(ntsCertificatesNaming(bundle, {beta}), std::vector<QByteArray>{second});
    EXPECT_EQ(ntsCertificatesNaming(bundle, {beta, alpha}), (std::vector<QByteArray>{first, second, third}));
    EXPECT_TRUE(ntsCertificatesNaming(bundle, {}).empty());
    EXPECT_TRUE(ntsCertificatesNaming(bundle, {QByteArray()}).empty()) << "an empty name names nothing";
    EXPECT_TRUE(ntsCertificatesNaming(bundle, {QByteArray("CN=Gamma")}).empty());

    // Read from a file in pieces of any size, a block cut anywhere, the same certificates.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("store.pem"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(bundle) == bundle.size());
    file.close();
    for (const size_t piece : {size_t(1), size_t(5), size_t(27), size_t(64), size_t(4096)}) {
        std::vector<QByteArray> found;
        EXPECT_TRUE(ntsCertificatesNamingInFile(QFile::encodeName(path).constData(), {beta, alpha}, found, piece));
        EXPECT_EQ(found, (std::vector<QByteArray>{first, second, third})) << "pieces of " << piece;
    }
    std::vector<QByteArray> none;
    EXPECT_FALSE(ntsCertificatesNamingInFile(QFile::encodeName(folder.filePath(QStringLiteral("missing"))).constData(),
                                             {alpha}, none));
    EXPECT_FALSE(ntsCertificatesNamingInFile(QFile::encodeName(folder.path()).constData(), {alpha}, none))
        << "a folder is no store";
    EXPECT_TRUE(none.empty());
}

} // namespace
