// Writing Qt's INI text byte for byte as Qt's own writer does for a new file (no text codec:
// characters outside ASCII as "\x" escapes), except that no value is written in a form the
// reader refuses ("@Variant(...)", "@DateTime(...)"), and that every key is written so that it
// reads back as itself.
#include "core/settingsformat.h"

#include <QDebug>
#include <QMap>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QStringList>
#include <QVariant>

namespace {

const char hexDigits[] = "0123456789ABCDEF";

void escapeKey(const QString &key, QByteArray &result)
{
    for (const QChar c : key) {
        uint ch = c.unicode();
        if (ch == '/') {
            result += '\\';
        } else if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9')
            || ch == '_' || ch == '-' || ch == '.') {
            result += char(ch);
        } else if (ch <= 0xFF) {
            result += '%';
            result += hexDigits[ch / 16];
            result += hexDigits[ch % 16];
        } else {
            result += "%U";
            QByteArray code;
            for (int i = 0; i < 4; ++i) {
                code.prepend(hexDigits[ch % 16]);
                ch >>= 4;
            }
            result += code;
        }
    }
}

// A key within its section. A "\" stands for "/", and also escapes the character after it when
// a line is read: an odd run of them just before the "=" would take the "=" along, and the line
// would be no setting. The run's last slash is written as "%2F" then, which reads as "/" too.
void escapeEntryKey(const QString &key, QByteArray &result)
{
    const int start = result.size();
    escapeKey(key, result);
    int run = 0;
    while (result.size() - run > start && result.at(result.size() - 1 - run) == '\\')
        ++run;
    if (run % 2 == 1) {
        result.chop(1);
        result += "%2F";
    }
}

bool isHexDigit(uint ch)
{
    return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
}

void escapeString(const QString &str, QByteArray &result)
{
    bool needsQuotes = false;
    // After a number escape a following hex digit is escaped too: it would extend the number.
    bool escapeNextIfDigit = false;
    const int startPos = result.size();
    for (const QChar c : str) {
        const uint ch = c.unicode();
        if (ch == ';' || ch == ',' || ch == '=')
            needsQuotes = true;
        if (escapeNextIfDigit && isHexDigit(ch)) {
            result += "\\x" + QByteArray::number(ch, 16);
            continue;
        }
        escapeNextIfDigit = false;
        switch (ch) {
        case '\0':
            result += "\\0";
            escapeNextIfDigit = true;
            break;
        case '\a':
            result += "\\a";
            break;
        case '\b':
            result += "\\b";
            break;
        case '\f':
            result += "\\f";
            break;
        case '\n':
            result += "\\n";
            break;
        case '\r':
            result += "\\r";
            break;
        case '\t':
            result += "\\t";
            break;
        case '\v':
            result += "\\v";
            break;
        case '"':
        case '\\':
            result += '\\';
            result += char(ch);
            break;
        default:
            if (ch <= 0x1F || ch >= 0x7F) {
                result += "\\x" + QByteArray::number(ch, 16);
                escapeNextIfDigit = true;
            } else {
                result += char(ch);
            }
        }
    }
    if (needsQuotes
        || (startPos < result.size()
            && (result.at(startPos) == ' ' || result.at(result.size() - 1) == ' '))) {
        result.insert(startPos, '"');
        result += '"';
    }
}

QString textToString(const QString &text)
{
    if (text.contains(QChar::Null))
        return QStringLiteral("@String(") + text + QLatin1Char(')');
    if (text.startsWith(QLatin1Char('@')))
        return QLatin1Char('@') + text;
    return text;
}

QString variantToString(const QVariant &v)
{
    switch (v.userType()) {
    case QMetaType::UnknownType:
        return QStringLiteral("@Invalid()");
    case QMetaType::QByteArray: {
        const QByteArray a = v.toByteArray();
        return QStringLiteral("@ByteArray(") + QLatin1String(a.constData(), a.size())
            + QLatin1Char(')');
    }
    case QMetaType::QString:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Bool:
    case QMetaType::Double:
    case QMetaType::QKeySequence:
        return textToString(v.toString());
    case QMetaType::QRect: {
        const QRect r = v.toRect();
        return QString::asprintf("@Rect(%d %d %d %d)", r.x(), r.y(), r.width(), r.height());
    }
    case QMetaType::QSize: {
        const QSize s = v.toSize();
        return QString::asprintf("@Size(%d %d)", s.width(), s.height());
    }
    case QMetaType::QPoint: {
        const QPoint p = v.toPoint();
        return QString::asprintf("@Point(%d %d)", p.x(), p.y());
    }
    default:
        // Qt would write the type's data stream, which is never read back: a type that has a
        // text is kept as that text, anything else is lost.
        if (v.canConvert<QString>())
            return textToString(v.toString());
        qWarning().noquote() << "a setting of type" << v.typeName()
                             << "cannot be stored: it is stored as no value";
        return QStringLiteral("@Invalid()");
    }
}

} // namespace

QByteArray SettingsFormat::write(const QSettings::SettingsMap &values)
{
    QMap<QString, QVariantMap> sections;
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        QString key = it.key();
        QString section;
        const int slash = key.indexOf(QLatin1Char('/'));
        // A key that begins with "/" (a person's "[]" or "\k" line) stays whole among the
        // keys without a section: split there, it would lose its slash and could take the place
        // of the key without it.
        if (slash > 0) {
            section = key.left(slash);
            key.remove(0, slash + 1);
        }
        sections[section].insert(key, it.value());
    }

    QByteArray text;
    for (auto section = sections.cbegin(); section != sections.cend(); ++section) {
        QByteArray header;
        escapeKey(section.key(), header);
        if (header.isEmpty())
            header = "[General]";
        else if (qstricmp(header.constData(), "general") == 0)
            // "[General]" in any case holds the keys without a section: the section of this
            // name is marked, in its own case, which the reader keeps.
            header = "[%" + header + ']';
        else
            header = '[' + header + ']';
        if (section != sections.cbegin())
            text += '\n';
        text += header + '\n';

        const QVariantMap &entries = section.value();
        for (auto entry = entries.cbegin(); entry != entries.cend(); ++entry) {
            escapeEntryKey(entry.key(), text);
            text += '=';
            const QVariant &value = entry.value();
            // A list of one is written as its one value, as Qt does for a string list.
            const bool list = value.userType() == QMetaType::QStringList
                || (value.userType() == QMetaType::QVariantList && value.toList().size() != 1);
            if (list) {
                const QVariantList items = value.toList();
                if (items.isEmpty())
                    text += "@Invalid()";
                for (int i = 0; i < items.size(); ++i) {
                    if (i != 0)
                        text += ", ";
                    escapeString(variantToString(items.at(i)), text);
                }
            } else if (value.userType() == QMetaType::QVariantList) {
                escapeString(variantToString(value.toList().constFirst()), text);
            } else {
                escapeString(variantToString(value), text);
            }
            text += '\n';
        }
    }
    return text;
}
