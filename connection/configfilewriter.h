#pragma once

#include "domain/proxylocation.h"

#include <QByteArray>
#include <QList>
#include <QString>

// Writes the two configuration files a connect needs: "config.ovpn" (the lines
// that depend on the selection, then one of the OpenVPN templates) and
// "proxy.json" (the V2Ray template with the proxy location filled in). Called by
// the view model in the GUI thread before it asks for a connect.
//
// Every value that comes from the server catalogue or the V2Ray list is checked
// before it reaches a file: a line break in "config.ovpn" would add an OpenVPN
// option (OpenVPN runs with full rights), and a quote in "proxy.json" would add
// JSON keys.
class ConfigFileWriter
{
public:
    explicit ConfigFileWriter(
        const QString &targetDir, const QString &templateDir = QStringLiteral(":/ovpnconfs/"));

    // The ECC templates have a variant for the LibreSSL build of OpenVPN.
    void setOptionLibreSSL(bool value) { optionLibreSSL = value; }

    QString ovpnFilePath() const;
    QString proxyFilePath() const;

    // Returns false when nothing was written: unknown kind, missing template,
    // a value that is not a plain host name, address or port, or a write that
    // failed. The file is replaced whole or not at all: an older one then stays
    // as it was. The caller must not connect on false.
    bool makeOVPNFile(int kind, QString transport, QString port, QString host, bool persistRemoteIp,
        const QString &gateway, bool mssfix, const QString &socksHost, const QString &socksPort,
        const QList<QString> &extraLines, const QString &netGatewayHost);

    // For a V2Ray location writes "proxy.json" (whole or not at all); for none,
    // the no-proxy entry or the user's own SOCKS5 proxy removes a stale one.
    // False: the template could not be read, a value is unusable, or the file
    // could not be written.
    bool configureV2ProxyConfFile(ProxyLocation::Ptr proxyLocation);
    // Why the last write of a file failed, for the user: the file and the system's reason
    // ("<folder>/config.ovpn: No space left on device"); empty when none failed.
    QString errorString() const { return failure; }

    static QString templateName(int kind, const QString &transport, bool libre);
    static bool isPlainHost(const QString &host);
    static bool isPortNumber(const QString &port);
    static QString jsonEscaped(const QString &value);
    static QByteArray readFileContent(const QString &path, bool *ok);

private:
    QString targetDir;
    QString templateDir;
    bool optionLibreSSL = false;
    QString failure;
};
