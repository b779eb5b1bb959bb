// Reading Qt's INI text as Qt's own reader does (lines, sections, key and value escapes, the
// "@" forms of typed values), except that "@Variant(...)" and "@DateTime(...)" are not decoded.
#include "core/settingsformat.h"

#include <QMap>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QStringList>
#include <QVariant>

namespace {

enum : int { Space = 0x1, Special = 0x2 };

int traits(char c)
{
    switch (c) {
    case '\t':
    case ' ':
        return Space;
    case '\n':
    case '\r':
        return Space | Special;
    case '"':
    case ';':
    case '=':
    case '\\':
        return Special;
    default:
        return 0;
    }
}

// The next line from dataPos: a line goes on past a line end inside quotes or after a
// backslash, and ends before an unquoted ';' (a comment). Comment lines are skipped.
bool readLine(const QByteArray &data, int &dataPos, int &lineStart, int &lineLen, int &equalsPos)
{
    const int dataLen = data.size();
    bool inQuotes = false;
    equalsPos = -1;
    lineStart = dataPos;
    while (lineStart < dataLen && (traits(data.at(lineStart)) & Space))
        ++lineStart;

    int i = lineStart;
    bool ended = false;
    while (i < dataLen && !ended) {
        char ch = data.at(i++);
        if (!(traits(ch) & Special))
            continue;
        if (ch == '=') {
            if (!inQuotes && equalsPos == -1)
                equalsPos = i - 1;
        } else if (ch == '\n' || ch == '\r') {
            if (i == lineStart + 1) {
                ++lineStart;
            } else if (!inQuotes) {
                --i;
                ended = true;
            }
        } else if (ch == '\\') {
            if (i < dataLen) {
                const char next = data.at(i++);
                if (i < dataLen) {
                    const char after = data.at(i);
                    if ((next == '\n' && after == '\r') || (next == '\r' && after == '\n'))
                        ++i;
                }
            }
        } else if (ch == '"') {
            inQuotes = !inQuotes;
        } else { // ';'
            if (i == lineStart + 1) {
                while (i < dataLen && (ch = data.at(i)) != '\n' && ch != '\r')
                    ++i;
                while (i < dataLen && (traits(data.at(i)) & Space))
                    ++i;
                lineStart = i;
            } else if (!inQuotes) {
                --i;
                ended = true;
            }
        }
    }
    dataPos = i;
    lineLen = i - lineStart;
    return lineLen > 0;
}

// Keys and section names: "\" stands for "/", "%XX" and "%UXXXX" for a character.
void unescapeKey(const QByteArray &key, int from, int to, QString &result)
{
    int i = from;
    while (i < to) {
        const int ch = uchar(key.at(i));
        if (ch == '\\') {
            result += QLatin1Char('/');
            ++i;
            continue;
        }
        if (ch != '%' || i == to - 1) {
            result += QLatin1Char(char(ch));
            ++i;
            continue;
        }
        int numDigits = 2;
        int firstDigitPos = i + 1;
        if (key.at(i + 1) == 'U') {
            ++firstDigitPos;
            numDigits = 4;
        }
        bool ok = false;
        const int code
            = firstDigitPos + numDigits > to ? 0 : key.mid(firstDigitPos, numDigits).toInt(&ok, 16);
        if (!ok) {
            result += QLatin1Char('%');
            ++i;
            continue;
        }
        result += QChar(ushort(code));
        i = firstDigitPos + numDigits;
    }
}

void chopTrailingSpaces(QString &str, int limit)
{
    int n = str.size() - 1;
    while (n >= limit && (str.at(n) == QLatin1Char(' ') || str.at(n) == QLatin1Char('\t')))
        str.truncate(n--);
}

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int hexValue(char c)
{
    return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
}

// A value: quotes, C escapes ("\x" with any number of hex digits, octal after "\0".."\7"),
// spaces around it dropped unless quoted; unquoted commas make it a list. Returns whether it
// is a list (then in `list`, else in `value`).
bool unescapeValue(
    const QByteArray &str, int from, int to, bool utf8, QString &value, QStringList &list)
{
    static const char escapeCodes[][2] = { { 'a', '\a' }, { 'b', '\b' }, { 'f', '\f' },
        { 'n', '\n' }, { 'r', '\r' }, { 't', '\t' }, { 'v', '\v' }, { '"', '"' }, { '?', '?' },
        { '\'', '\'' }, { '\\', '\\' } };

    bool isList = false;
    bool inQuotedString = false;
    bool currentValueIsQuoted = false;
    int i = from;
    const auto skipSpaces = [&] {
        while (i < to && (str.at(i) == ' ' || str.at(i) == '\t'))
            ++i;
    };
    // A number escape that runs to the end of the value ends it there, spaces and all.
    bool endedInEscape = false;
    const auto numberEscape = [&](int base, bool (*isDigit)(char)) {
        uint code = 0;
        while (i < to && isDigit(str.at(i)))
            code = code * uint(base) + uint(hexValue(str.at(i++)));
        value += QChar(ushort(code & 0xffff));
        endedInEscape = i >= to;
    };

    skipSpaces();
    int chopLimit = value.size();
    while (i < to && !endedInEscape) {
        const char ch = str.at(i);
        if (ch == '\\') {
            ++i;
            if (i >= to) {
                endedInEscape = true;
                break;
            }
            const char code = str.at(i++);
            bool simple = false;
            for (const auto &escape : escapeCodes) {
                if (code == escape[0]) {
                    value += QLatin1Char(escape[1]);
                    simple = true;
                    break;
                }
            }
            if (simple) {
                chopLimit = value.size();
                continue;
            }
            if (code == 'x') {
                if (i >= to) {
                    endedInEscape = true;
                    break;
                }
                if (isHexDigit(str.at(i))) {
                    numberEscape(16, isHexDigit);
                    chopLimit = value.size();
                    continue;
                }
            } else if (code >= '0' && code <= '7') {
                --i;
                numberEscape(8, [](char c) { return c >= '0' && c <= '7'; });
                chopLimit = value.size();
                continue;
            } else if (code == '\n' || code == '\r') {
                if (i < to) {
                    const char code2 = str.at(i);
                    if ((code2 == '\n' || code2 == '\r') && code2 != code)
                        ++i;
                }
            }
            // Any other escaped character is dropped.
            chopLimit = value.size();
            continue;
        }
        if (ch == '"') {
            ++i;
            currentValueIsQuoted = true;
            inQuotedString = !inQuotedString;
            if (!inQuotedString) {
                skipSpaces();
                chopLimit = value.size();
            }
            continue;
        }
        if (ch == ',' && !inQuotedString) {
            if (!currentValueIsQuoted)
                chopTrailingSpaces(value, chopLimit);
            if (!isList) {
                isList = true;
                list.clear();
            }
            list.append(value);
            value.clear();
            currentValueIsQuoted = false;
            ++i;
            skipSpaces();
            chopLimit = value.size();
            continue;
        }
        int j = i + 1;
        while (j < to && str.at(j) != '\\' && str.at(j) != '"' && str.at(j) != ',')
            ++j;
        value += utf8 ? QString::fromUtf8(str.constData() + i, j - i)
                      : QString::fromLatin1(str.constData() + i, j - i);
        i = j;
    }
    if (!endedInEscape && !currentValueIsQuoted)
        chopTrailingSpaces(value, chopLimit);
    if (isList)
        list.append(value);
    return isList;
}

QStringList splitArgs(const QString &s, int idx)
{
    QStringList result;
    QString item;
    for (++idx; idx < s.size(); ++idx) {
        const QChar c = s.at(idx);
        if (c == QLatin1Char(')')) {
            result.append(item);
        } else if (c == QLatin1Char(' ')) {
            result.append(item);
            item.clear();
        } else {
            item.append(c);
        }
    }
    return result;
}

// The typed forms of values. "@Variant(" and "@DateTime(" are Qt's data stream of any type;
// they are refused (`damaged`), not decoded.
QVariant stringToVariant(const QString &s, bool &damaged)
{
    if (!s.startsWith(QLatin1Char('@')))
        return QVariant(s);
    if (s.endsWith(QLatin1Char(')'))) {
        if (s.startsWith(QLatin1String("@ByteArray(")))
            return QVariant(s.midRef(11, s.size() - 12).toLatin1());
        if (s.startsWith(QLatin1String("@String(")))
            return QVariant(s.midRef(8, s.size() - 9).toString());
        if (s.startsWith(QLatin1String("@Variant(")) || s.startsWith(QLatin1String("@DateTime("))) {
            damaged = true;
            return QVariant();
        }
        if (s.startsWith(QLatin1String("@Rect("))) {
            const QStringList args = splitArgs(s, 5);
            if (args.size() == 4)
                return QVariant(QRect(args.at(0).toInt(), args.at(1).toInt(), args.at(2).toInt(),
                    args.at(3).toInt()));
        } else if (s.startsWith(QLatin1String("@Size("))) {
            const QStringList args = splitArgs(s, 5);
            if (args.size() == 2)
                return QVariant(QSize(args.at(0).toInt(), args.at(1).toInt()));
        } else if (s.startsWith(QLatin1String("@Point("))) {
            const QStringList args = splitArgs(s, 6);
            if (args.size() == 2)
                return QVariant(QPoint(args.at(0).toInt(), args.at(1).toInt()));
        } else if (s == QLatin1String("@Invalid()")) {
            return QVariant();
        }
    }
    if (s.startsWith(QLatin1String("@@")))
        return QVariant(s.mid(1));
    return QVariant(s);
}

QVariant stringListToVariant(const QStringList &list, bool &damaged)
{
    QStringList strings = list;
    for (QString &s : strings) {
        if (!s.startsWith(QLatin1Char('@')))
            continue;
        if (s.size() >= 2 && s.at(1) == QLatin1Char('@')) {
            s.remove(0, 1);
            continue;
        }
        QVariantList variants;
        for (const QString &item : list)
            variants.append(stringToVariant(item, damaged));
        return variants;
    }
    return strings;
}

struct Parse
{
    QSettings::SettingsMap values;
    bool ok = true;
    bool damaged = false;
};

void readSection(const QString &section, const QByteArray &data, bool utf8, Parse &parse)
{
    int dataPos = 0;
    int lineStart = 0;
    int lineLen = 0;
    int equalsPos = -1;
    while (readLine(data, dataPos, lineStart, lineLen, equalsPos)) {
        if (equalsPos == -1) {
            if (data.at(lineStart) != ';')
                parse.ok = false;
            continue;
        }
        int keyEnd = equalsPos;
        while (keyEnd > lineStart && (data.at(keyEnd - 1) == ' ' || data.at(keyEnd - 1) == '\t'))
            --keyEnd;
        QString key = section;
        unescapeKey(data, lineStart, keyEnd, key);
        QString value;
        QStringList list;
        bool damaged = false;
        const QVariant variant
            = unescapeValue(data, equalsPos + 1, lineStart + lineLen, utf8, value, list)
            ? stringListToVariant(list, damaged)
            : stringToVariant(value, damaged);
        if (damaged) {
            parse.damaged = true;
            continue;
        }
        parse.values.insert(key, variant);
    }
}

// Sections as Qt reads them: the lines under each header, those of a repeated header added to
// the first; "[General]" holds the keys without a group and "[%General]" the group "General".
Parse parseText(const QByteArray &data)
{
    Parse parse;
    QMap<QString, QByteArray> sections;
    QString currentSection;
    int currentSectionStart = 0;
    int dataPos = 0;
    bool utf8 = false;
    // A UTF-8 mark selects UTF-8 values; it stays in the lines before the first header, where
    // Qt reads it as a line without "=".
    if (data.startsWith("\xef\xbb\xbf")) {
        utf8 = true;
        dataPos = 3;
    }
    const auto flush = [&](int end) {
        QByteArray &sectionData = sections[currentSection];
        if (!sectionData.isEmpty())
            sectionData.append('\n');
        sectionData += data.mid(currentSectionStart, end - currentSectionStart);
    };
    int lineStart = 0;
    int lineLen = 0;
    int equalsPos = -1;
    while (readLine(data, dataPos, lineStart, lineLen, equalsPos)) {
        if (data.at(lineStart) != '[')
            continue;
        flush(lineStart);
        QByteArray name;
        const int close = data.indexOf(']', lineStart);
        if (close == -1 || close >= lineStart + lineLen) {
            parse.ok = false;
            name = data.mid(lineStart + 1, lineLen - 1);
        } else {
            name = data.mid(lineStart + 1, close - lineStart - 1);
        }
        name = name.trimmed();
        if (qstricmp(name.constData(), "general") == 0) {
            currentSection.clear();
        } else {
            if (qstricmp(name.constData(), "%general") == 0) {
                currentSection = QLatin1String(name.constData() + 1);
            } else {
                currentSection.clear();
                unescapeKey(name, 0, name.size(), currentSection);
            }
            currentSection += QLatin1Char('/');
        }
        currentSectionStart = dataPos;
    }
    flush(data.size());
    for (auto it = sections.cbegin(); it != sections.cend(); ++it)
        readSection(it.key(), it.value(), utf8, parse);
    return parse;
}

} // namespace

SettingsFormat::Reading SettingsFormat::read(const QByteArray &content)
{
    Reading reading;
    // A tail of NUL bytes is where the file's last blocks never reached the disk: a cut.
    int textLength = content.size();
    while (textLength > 0 && content.at(textLength - 1) == '\0')
        --textLength;
    const QByteArray text = content.left(textLength);
    // Qt ends every line it writes: what follows the last line end is a piece of a line.
    reading.wholeLength = textLength;
    while (reading.wholeLength > 0 && text.at(reading.wholeLength - 1) != '\n'
        && text.at(reading.wholeLength - 1) != '\r')
        --reading.wholeLength;
    const Parse parse = parseText(text.left(reading.wholeLength));
    reading.values = parse.values;
    if (text.contains('\0') || !parse.ok)
        reading.fault = Fault::NotText;
    else if (parse.damaged)
        reading.fault = Fault::DamagedValue;
    else if (reading.wholeLength < content.size())
        reading.fault = Fault::CutShort;
    else if (parse.values.isEmpty() && !text.trimmed().isEmpty())
        reading.fault = Fault::NoSettings;
    return reading;
}
