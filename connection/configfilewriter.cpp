/*
 * Builds the OpenVPN file "config.ovpn" and the V2Ray file "proxy.json" from templates read
 * through readFileContent. makeOVPNFile checks the host, port and route values, writes the lines
 * that depend on the selection, and then appends the template chosen by templateName.
 * configureV2ProxyConfFile either removes a stale proxy file or fills the template's placeholders
 * with values that have been checked or passed through jsonEscaped. Both go through replaceFile
 * and record a failure in the shared failure string, which each call clears first.
 */
#include "connection/configfilewriter.h"

#include "core/catchall.h"
#include "core/constants.h"
#include "core/fileutils.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

// Replaces the file in one step: OpenVPN or V2Ray reads the old file or the
// whole new one, and a write that fails (a full disk) leaves the old one as it was.
// Written through and checked before the commit, which would not see a short write
// left in Qt's buffer; `error` gets the file and the system's reason.
static bool replaceFile(
    const QString &path, const QByteArray &bytes, const char *caller, QString *error)
{
    QSaveFile file(path);
    QString why;
    if (!file.open(QIODevice::WriteOnly)) {
        why = file.errorString();
    } else if (writeWhole(file, bytes, &why)) {
        if (file.commit())
            return true;
        why = file.errorString();
    }
    *error = QStringLiteral("%1: %2").arg(path, why);
    qCritical() << caller << "Can't write file" << path << why;
    return false; // an uncommitted QSaveFile removes what it wrote
}

static void initTemplateResources()
{
    // The templates live in this static library; without a reference the
    // linker would drop them.
    Q_INIT_RESOURCE(ovpnconfs);
}

ConfigFileWriter::ConfigFileWriter(const QString &targetDir, const QString &templateDir)
    : targetDir(targetDir)
    , templateDir(templateDir)
{
    // The template resources are registered again for each writer made.
    initTemplateResources();
}

QString ConfigFileWriter::ovpnFilePath() const
{
    // targetDir is expected to have no trailing separator, because a slash is added here;
    // templateDir, by contrast, is joined directly to file names and so needs its own trailing
    // slash.
    return targetDir + QStringLiteral("/config.ovpn");
}

QString ConfigFileWriter::proxyFilePath() const
{
    return targetDir + QStringLiteral("/proxy.json");
}

QString ConfigFileWriter::templateName(int kind, const QString &transport, bool libre)
{
    // The comparison is exact, so "tcp" in lower case selects the UDP template.
    const bool tcp = transport == QLatin1String("TCP");
    switch (kind) {
    case 128:
        return tcp ? QStringLiteral("tcp-128.ovpn") : QStringLiteral("udp-128.ovpn");
    case 256:
        return tcp ? QStringLiteral("tcp-256.ovpn") : QStringLiteral("udp-256.ovpn");
    case 257:
        // Only this kind has a LibreSSL variant; for it the suffix "-libre" is inserted before
        // ".ovpn", giving for example "ecc-tcp-128-libre.ovpn".
        return (tcp ? QStringLiteral("ecc-tcp-128%1.ovpn") : QStringLiteral("ecc-udp-128%1.ovpn"))
            .arg(libre ? QStringLiteral("-libre") : QString());
    case 258:
        return tcp ? QStringLiteral("xor-tcp-128.ovpn") : QStringLiteral("xor-udp-128.ovpn");
    default:
        // An empty name leaves templatePath as templateDir alone, which is not a file, so
        // makeOVPNFile then stops at readFileContent.
        return QString();
    }
}

// A host name, an IPv4 address or an IPv6 address: letters, digits, dots,
// hyphens and colons only, and not something OpenVPN would read as an option.
bool ConfigFileWriter::isPlainHost(const QString &host)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9.:_-]{1,253}$"));
    // The leading-hyphen test stops a value such as "-config" from being read as an option.
    return plain.match(host).hasMatch() && !host.startsWith(QLatin1Char('-'));
}

bool ConfigFileWriter::isPortNumber(const QString &port)
{
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,5}$"));
    if (!digits.match(port).hasMatch())
        return false;
    // The regex allows up to five digits, so "99999" passes it but fails the range check, while
    // "00080" is read as 80 and accepted.
    const int n = port.toInt();
    return n >= 1 && n <= 65535;
}

QString ConfigFileWriter::jsonEscaped(const QString &value)
{
    QString out;
    out.reserve(value.size());
    for (const QChar c : value) {
        const ushort u = c.unicode();
        if (c == QLatin1Char('"') || c == QLatin1Char('\\')) {
            out += QLatin1Char('\\');
            out += c;
        } else if (u < 0x20 || u > 0x7e) {
            // Control characters must be escaped; everything beyond ASCII is
            // escaped too so that the file stays plain ASCII whatever the
            // template's encoding.
            out += QStringLiteral("\\u%1").arg(u, 4, 16, QLatin1Char('0'));
        } else {
            out += c;
        }
    }
    return out;
}

QByteArray ConfigFileWriter::readFileContent(const QString &path, bool *ok)
{
    *ok = false;
    QFile file(path);
    // A missing path and a directory are both refused here; ok stays false. An empty file, on the
    // other hand, gives ok true and empty bytes.
    if (!QFileInfo(path).isFile()) {
        qDebug() << "file not exists:" << path;
        return QByteArray();
    }
    if (!file.open(QIODevice::ReadOnly)) {
        qDebug() << "can't open file:" << path;
        return QByteArray();
    }
    *ok = true;
    return file.readAll();
}

bool ConfigFileWriter::makeOVPNFile(int kind, QString transport, QString port, QString host,
    bool persistRemoteIp, const QString &gateway, bool mssfix, const QString &socksHost,
    const QString &socksPort, const QList<QString> &extraLines, const QString &netGatewayHost)
{
    // If the template cannot be read or a value is refused, failure stays empty, so errorString
    // reports only write failures.
    failure.clear();
    try {
        const QString path = ovpnFilePath();
        const QString templatePath = templateDir + templateName(kind, transport, optionLibreSSL);
        bool ok = false;
        const QByteArray body = readFileContent(templatePath, &ok);
        if (!ok)
            return false;

        // Every value is checked before any line is built. Empty optional values skip their check,
        // and socksPort is checked only when socksHost is set.
        bool valid = isPlainHost(host) && isPortNumber(port)
            && (gateway.isEmpty() || isPlainHost(gateway))
            && (socksHost.isEmpty() || (isPlainHost(socksHost) && isPortNumber(socksPort)))
            && (netGatewayHost.isEmpty() || isPlainHost(netGatewayHost));
        for (const QString &line : extraLines)
            valid = valid && !line.contains(QLatin1Char('\n')) && !line.contains(QLatin1Char('\r'));
        if (!valid) {
            qCritical() << "makeOVPNFile: refusing a server, port or route that is not a plain"
                           " value:"
                        << host << port << gateway << socksHost << socksPort;
            return false;
        }

        QByteArray file;
        auto writeLine = [&file](const QString &line) {
            // Lines end in CRLF. Hosts and ports are limited to ASCII, so toLocal8Bit leaves them
            // unchanged.
            file += (line + QStringLiteral("\r\n")).toLocal8Bit();
        };
        for (const QString &line : extraLines)
            writeLine(line);
        if (transport == QLatin1String("TCP"))
            writeLine(QStringLiteral("proto tcp-client"));
        writeLine(QStringLiteral("remote ") + host);
        writeLine(QStringLiteral("rport ") + port);
        if (persistRemoteIp)
            writeLine(QStringLiteral("persist-remote-ip"));
        if (!gateway.isEmpty())
            writeLine(
                QStringLiteral("route ") + host + QStringLiteral(" 255.255.255.255 ") + gateway);
        if (mssfix)
            writeLine(QStringLiteral("mssfix 1245"));
        writeLine(QStringLiteral("dhcp-renew"));
        writeLine(QStringLiteral("persist-tun"));
        if (!socksHost.isEmpty())
            writeLine(QStringLiteral("socks-proxy ") + socksHost + QLatin1Char(' ') + socksPort);
        if (!netGatewayHost.isEmpty())
            writeLine(
                QStringLiteral("route %1 255.255.255.255 net_gateway default").arg(netGatewayHost));
        // The template comes after the selection-specific lines.
        file += body;
        return replaceFile(path, file, "void Model::makeOVPNFile", &failure);
    }
    CATCHALL_RETURN("Model::makeOVPNFile", false)
}

bool ConfigFileWriter::configureV2ProxyConfFile(ProxyLocation::Ptr proxyLocation)
{
    failure.clear();
    try {
        const QString path = proxyFilePath();
        // A null pointer, the no-proxy id or the local SOCKS id all lead to removal. A failed
        // removal is only logged and still returns true.
        const bool isV2Ray = proxyLocation && proxyLocation->id() != noProxyLocationId
            && proxyLocation->id() != localSocksProxyLocationId;
        if (!isV2Ray) {
            if (QFile::exists(path) && !QFile::remove(path))
                qWarning() << "bool Model::configureV2ProxyConfFile(ProxyLocation::Ptr)"
                           << "Can't delete file" << path;
            return true;
        }

        bool ok = false;
        QByteArray raw = readFileContent(templateDir + QStringLiteral("proxy_template.json"), &ok);
        if (!ok)
            return false;
        const int nul = raw.indexOf('\0');
        // The text is cut at the first NUL. fromLatin1 maps each byte to one character, and
        // toLatin1 at the end maps them back; escaped values are pure ASCII, so they come through
        // unchanged.
        const QString text = QString::fromLatin1(nul < 0 ? raw : raw.left(nul));

        // Port and alter id stand bare in the document: numbers only.
        const QString alterId = proxyLocation->alterid();
        static const QRegularExpression number(QStringLiteral("^[0-9]{1,5}$"));
        // alterId needs only one to five digits, with no range check.
        if (!isPortNumber(proxyLocation->port()) || !number.match(alterId).hasMatch()) {
            qCritical() << "configureV2ProxyConfFile: port or alter id is not a number:"
                        << proxyLocation->port() << alterId;
            return false;
        }
        // port and alterid go in unescaped because both have just been checked to be digits only.
        const QHash<QString, QString> values {
            { QStringLiteral("address"), jsonEscaped(proxyLocation->address()) },
            { QStringLiteral("port"), proxyLocation->port() },
            { QStringLiteral("userid"), jsonEscaped(proxyLocation->userid()) },
            { QStringLiteral("alterid"), alterId },
            { QStringLiteral("path"), jsonEscaped(proxyLocation->path()) },
        };
        // One pass: a value that itself looks like a placeholder stays as it is.
        static const QRegularExpression placeholder(
            QStringLiteral("%(address|port|userid|alterid|path)%"));
        QString filled;
        int last = 0;
        // The template is scanned once and inserted values are never scanned again. For example,
        // an address of "%port%" is written literally, because the search has already passed it.
        auto it = placeholder.globalMatch(text);
        while (it.hasNext()) {
            const auto m = it.next();
            filled += text.midRef(last, m.capturedStart() - last);
            // The key is always found, since the regex alternatives are exactly the hash keys.
            filled += values.value(m.captured(1));
            last = m.capturedEnd();
        }
        // The text after the last placeholder, or the whole text if there is none, is appended.
        filled += text.midRef(last);

        return replaceFile(path, filled.toLatin1(),
            "bool Model::configureV2ProxyConfFile(ProxyLocation::Ptr)", &failure);
    }
    CATCHALL_RETURN("Model::makeV2ProxyConfFile", false)
}
