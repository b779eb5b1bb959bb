// Reading Qt's INI text as Qt's own reader does (lines, sections, key and value escapes, the
// "@" forms of typed values), except that "@Variant(...)" and "@DateTime(...)" are not decoded.
#include "core/settingsformat.h"

#include <QMap>
#include <QPair>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QStringList>
#include <QVariant>

#include <algorithm>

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

// One section's text as Qt gathers it (the lines under each of its headers, joined by a line
// end), with where each piece came from in the file.
struct SectionText
{
    struct Piece
    {
        int at; // in `text`
        int fileAt;
    };
    QByteArray text;
    QVector<Piece> pieces;

    int filePosition(int at) const
    {
        auto piece = std::upper_bound(pieces.cbegin(), pieces.cend(), at,
            [](int position, const Piece &p) { return position < p.at; });
        --piece;
        return piece->fileAt + (at - piece->at);
    }
};

struct Parse
{
    QSettings::SettingsMap values;
    // File positions of the lines that give no value, and why.
    QVector<QPair<int, SettingsFormat::Skip>> skipped;
    bool typedValue = false;
};

void readSection(const QString &section, const SectionText &sectionText, bool utf8, Parse &parse)
{
    const QByteArray &data = sectionText.text;
    int dataPos = 0;
    int lineStart = 0;
    int lineLen = 0;
    int equalsPos = -1;
    while (readLine(data, dataPos, lineStart, lineLen, equalsPos)) {
        if (equalsPos == -1) {
            const int fileAt = sectionText.filePosition(lineStart);
            // The UTF-8 mark stays before the first header, a line of its own to Qt: no text.
            const bool markAlone
                = utf8 && fileAt == 0 && data.mid(lineStart + 3, lineLen - 3).trimmed().isEmpty();
            if (data.at(lineStart) != ';' && !markAlone)
                parse.skipped.append({ fileAt, SettingsFormat::Skip::NotASetting });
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
            parse.typedValue = true;
            parse.skipped.append(
                { sectionText.filePosition(lineStart), SettingsFormat::Skip::TypedValue });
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
    QMap<QString, SectionText> sections;
    QString currentSection;
    int currentSectionStart = 0;
    int dataPos = 0;
    bool utf8 = false;
    // A UTF-8 mark selects UTF-8 values.
    if (data.startsWith("\xef\xbb\xbf")) {
        utf8 = true;
        dataPos = 3;
    }
    const auto flush = [&](int end) {
        SectionText &section = sections[currentSection];
        if (!section.text.isEmpty())
            section.text.append('\n');
        section.pieces.append({ int(section.text.size()), currentSectionStart });
        section.text += data.mid(currentSectionStart, end - currentSectionStart);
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
        if (close == -1 || close >= lineStart + lineLen)
            name = data.mid(lineStart + 1, lineLen - 1);
        else
            name = data.mid(lineStart + 1, close - lineStart - 1);
        name = name.trimmed();
        // Compared whole: a NUL byte in the name does not end it.
        if (name.compare("general", Qt::CaseInsensitive) == 0) {
            currentSection.clear();
        } else {
            if (name.compare("%general", Qt::CaseInsensitive) == 0) {
                currentSection = QString::fromLatin1(name.mid(1));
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

// Line numbers from 1 of positions in `text`; "\r\n", "\n" and "\r" each end a line.
class LineNumbers
{
public:
    explicit LineNumbers(const QByteArray &text)
    {
        starts.append(0);
        for (int i = 0; i < text.size(); ++i) {
            const char c = text.at(i);
            if (c == '\r' && i + 1 < text.size() && text.at(i + 1) == '\n')
                continue;
            if (c == '\n' || c == '\r')
                starts.append(i + 1);
        }
    }
    int of(int position) const
    {
        return int(std::upper_bound(starts.cbegin(), starts.cend(), position) - starts.cbegin());
    }

private:
    QVector<int> starts;
};

} // namespace

SettingsFormat::Reading SettingsFormat::read(const QByteArray &content)
{
    Reading reading;
    // A tail of NUL bytes is where the file's last blocks never reached the disk: the piece of
    // a line before it is no value.
    int textLength = content.size();
    while (textLength > 0 && content.at(textLength - 1) == '\0')
        --textLength;
    reading.torn = textLength < content.size();
    reading.readLength = textLength;
    if (reading.torn) {
        while (reading.readLength > 0 && content.at(reading.readLength - 1) != '\n'
            && content.at(reading.readLength - 1) != '\r')
            --reading.readLength;
    }
    const QByteArray text = content.left(reading.readLength);
    const Parse parse = parseText(text);
    reading.values = parse.values;
    const LineNumbers lines(text);
    for (const auto &skip : parse.skipped)
        reading.skipped.append({ lines.of(skip.first), skip.second });
    std::sort(reading.skipped.begin(), reading.skipped.end(),
        [](const SkippedLine &a, const SkippedLine &b) { return a.line < b.line; });
    for (int at = text.indexOf('\0'); at != -1; at = text.indexOf('\0', at + 1)) {
        const int line = lines.of(at);
        if (reading.linesWithNul.isEmpty() || reading.linesWithNul.constLast() != line)
            reading.linesWithNul.append(line);
    }
    // Qt's reader reads the torn end too.
    reading.holdsTypedValue = parse.typedValue || (reading.torn && parseText(content).typedValue);
    return reading;
}

QString SettingsFormat::Reading::whatWasNotRead() const
{
    const auto numbers = [](const QVector<int> &lines) {
        QStringList texts;
        for (int line : lines)
            texts << QString::number(line);
        return (lines.size() == 1 ? QStringLiteral("line ") : QStringLiteral("lines "))
            + texts.join(QStringLiteral(", "));
    };
    QVector<int> notSettings;
    QVector<int> typed;
    for (const SkippedLine &skip : skipped)
        (skip.why == Skip::NotASetting ? notSettings : typed).append(skip.line);
    QStringList parts;
    if (torn)
        parts << QStringLiteral("is cut short (it ends in NUL bytes)");
    if (!notSettings.isEmpty())
        parts << QStringLiteral("has text that is no setting (skipped: %1)")
                     .arg(numbers(notSettings));
    if (!typed.isEmpty())
        parts << QStringLiteral("has values in a form this program never writes (skipped: %1)")
                     .arg(numbers(typed));
    if (!linesWithNul.isEmpty())
        parts << QStringLiteral("has NUL bytes (%1)").arg(numbers(linesWithNul));
    return parts.join(QStringLiteral("; "));
}
