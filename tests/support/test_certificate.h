/*
 * Has the openssl tool write a self-signed certificate and its key, loads both, and can add the
 * certificate to Qt's default authorities. Call make() first: until it succeeds there is no
 * certificate to trust.
 */
#pragma once
// A certificate for 127.0.0.1 made at test time with openssl, trusted by this process only.
#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QTemporaryDir>

struct TestCertificate {
    QSslCertificate certificate;
    QSslKey key;
    QString certificateFile;

    bool make(const QTemporaryDir &folder)
    {
        // The file lasts no longer than the caller's temporary folder.
        certificateFile = folder.filePath("cert.pem");
        const QString keyFile = folder.filePath("key.pem");
        QProcess openssl;
        // -nodes leaves the key unencrypted, so it loads below without a passphrase.
        openssl.start("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", keyFile, "-out",
                                  certificateFile, "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                                  "subjectAltName=IP:127.0.0.1"});
        if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0)
            return false;
        QFile certIn(certificateFile), keyIn(keyFile);
        if (!certIn.open(QIODevice::ReadOnly) || !keyIn.open(QIODevice::ReadOnly))
            return false;
        certificate = QSslCertificate(certIn.readAll());
        key = QSslKey(keyIn.readAll(), QSsl::Rsa);
        return !certificate.isNull() && !key.isNull();
    }

    void trustInThisProcess() const
    {
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.addCaCertificate(certificate);
        // Sockets that already exist keep their old configuration, so this has to come before the
        // connections that need it.
        QSslConfiguration::setDefaultConfiguration(config);
    }
};
