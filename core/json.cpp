/*
 * Hand-written JSON reader and writer over QVariant. parse starts parseValueAt, which peeks one
 * token with nextToken and then reads strings with readString, numbers with readNumber, and
 * objects and arrays by recursion, with depth capped at maxNestingDepth. index is the cursor every
 * reader advances, and success is cleared on the first failure, after which each level returns an
 * empty value. serialize works the other way, turning lists, maps, hashes, strings, numbers and
 * booleans into text with quoteString and join, and returns a null array on failure.
 */
#include "core/json.h"

#include <QStringRef>
#include <QVariantHash>
#include <QVariantMap>

#include <cmath>
#include <limits>

namespace Json {
namespace {

// Only the four JSON whitespace characters; any other space ends the skip.
inline bool isWhitespace(ushort c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Characters a number token may contain, in any order; readNumber collects the longest run of
// them.
inline bool isNumberChar(ushort c)
{
    return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E';
}

inline int hexValue(ushort c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The four characters after "\u", read as Qt reads a hexadecimal number
// (0 when they are none).
ushort unicodeEscape(const QString &json, int at)
{
    const QChar *d = json.constData() + at;
    int value = 0;
    // Fast path for four hex digits, e.g. "00e9" gives 0x00e9.
    for (int k = 0; k < 4; ++k) {
        const int h = hexValue(d[k].unicode());
        if (h < 0) {
            bool ok = false;
            // On any non-hex character the four go to QStringRef::toInt, and whatever it cannot
            // read gives 0.
            const int slow = QStringRef(&json, at, 4).toInt(&ok, 16);
            return ok ? ushort(slow) : ushort(0);
        }
        value = value * 16 + h;
    }
    return ushort(value);
}

// Reads a string whose opening character is at index; false when the text ends
// before the closing quote or inside an escape.
bool readString(const QString &json, int &index, QString &out)
{
    const QChar *d = json.constData();
    const int n = json.size();
    skipWhitespace(json, index);
    int i = index + 1; // the opening character, whatever it is

    // Fast path: no escapes, one copy of the run.
    int start = i;
    // Looks for the closing quote; a backslash switches to the slow path, keeping the run read so
    // far.
    while (i < n) {
        const ushort c = d[i].unicode();
        if (c == '"') {
            out = QString(d + start, i - start);
            index = i + 1;
            return true;
        }
        if (c == '\\')
            break;
        ++i;
    }
    // Ran off the end without a quote; index goes to the end so the callers stop.
    if (i >= n) {
        index = n;
        return false;
    }

    QString result;
    result.reserve(i - start + 16);
    // The run before the first backslash is copied in once.
    result.append(d + start, i - start);
    while (i < n) {
        const ushort c = d[i].unicode();
        if (c == '"') {
            out = result;
            index = i + 1;
            return true;
        }
        if (c != '\\') {
            // Copies a run of plain characters up to the next quote or backslash in one append.
            start = i;
            while (i < n && d[i].unicode() != '"' && d[i].unicode() != '\\')
                ++i;
            result.append(d + start, i - start);
            continue;
        }
        ++i; // the backslash
        if (i >= n)
            break;
        const ushort e = d[i].unicode();
        ++i;
        switch (e) {
        case '"':
            result.append(QLatin1Char('"'));
            break;
        case '\\':
            result.append(QLatin1Char('\\'));
            break;
        case '/':
            result.append(QLatin1Char('/'));
            break;
        case 'b':
            result.append(QChar(0x08));
            break;
        case 'f':
            result.append(QChar(0x0c));
            break;
        case 'n':
            result.append(QChar(0x0a));
            break;
        case 'r':
            result.append(QChar(0x0d));
            break;
        case 't':
            result.append(QChar(0x09));
            break;
        case 'u':
            if (n - i < 4) {
                index = n;
                return false;
            }
            result.append(QChar(unicodeEscape(json, i)));
            i += 4;
            break;
        default:
            break; // unknown escape: both characters are dropped
        }
    }
    index = n;
    return false;
}

QVariant readNumber(const QString &json, int &index, NumberReading numbers)
{
    const QChar *d = json.constData();
    const int n = json.size();
    skipWhitespace(json, index);
    const int start = index;
    int i = start;
    bool hasPoint = false;
    // digitsOnly allows a leading minus; a plus, e or E anywhere clears it, and a point sets
    // hasPoint instead.
    bool digitsOnly = true;
    while (i < n) {
        const ushort c = d[i].unicode();
        if (!isNumberChar(c))
            break;
        if (c == '.')
            hasPoint = true;
        else if ((c < '0' || c > '9') && !(i == start && c == '-'))
            digitsOnly = false;
        ++i;
    }
    index = i;
    const int len = i - start;
    const QStringRef token(&json, start, len);
    // Numbers_AsText returns the token as written, e.g. "007" stays "007".
    if (numbers == Numbers_AsText)
        return token.toString();

    if (hasPoint) {
        bool ok = false;
        const double v = token.toDouble(&ok);
        return ok ? v : 0.0;
    }

    const bool negative = d[start].unicode() == '-';
    const int digits = negative ? len - 1 : len;
    // Up to 18 digits cannot overflow qint64, so they are summed directly. The result takes the
    // narrowest type: -5 becomes int, -3000000000 qlonglong, 4000000000 uint, 5000000000
    // qulonglong.
    if (digitsOnly && digits > 0 && digits <= 18) {
        qint64 v = 0;
        for (int k = negative ? start + 1 : start; k < i; ++k)
            v = v * 10 + (d[k].unicode() - '0');
        if (negative) {
            v = -v;
            if (v >= std::numeric_limits<int>::min())
                return int(v);
            return qlonglong(v);
        }
        if (quint64(v) <= std::numeric_limits<uint>::max())
            return uint(v);
        return qulonglong(v);
    }

    // Longer digit runs and other tokens go through Qt's converters from the narrow type to the
    // wide; a token none of them accepts, such as a lone "-", is returned as its text.
    bool ok = false;
    if (negative) {
        const int asInt = token.toInt(&ok, 10);
        if (ok)
            return asInt;
        const qlonglong asLong = token.toLongLong(&ok, 10);
        if (ok)
            return asLong;
    } else {
        const uint asUInt = token.toUInt(&ok, 10);
        if (ok)
            return asUInt;
        const qulonglong asULong = token.toULongLong(&ok, 10);
        if (ok)
            return asULong;
    }
    return token.toString();
}

QVariant parseValueAt(
    const QString &json, int &index, bool &success, int depth, NumberReading numbers)
{
    // The token is read on a copy of index: strings and numbers are then read from the original
    // position by their own readers, while keywords and brackets take the advanced position.
    int peek = index;
    const JsonToken token = nextToken(json, peek);
    switch (token) {
    case JsonToken_String:
        return parseString(json, index, success);
    case JsonToken_Number:
        return readNumber(json, index, numbers);
    case JsonToken_True:
        index = peek;
        return true;
    case JsonToken_False:
        index = peek;
        return false;
    case JsonToken_Null:
        index = peek;
        return QVariant();
    case JsonToken_ObjectBegin: {
        // At maxNestingDepth the value is refused instead of recursed into, which bounds the stack
        // on deeply nested input.
        if (depth >= maxNestingDepth) {
            success = false;
            return QVariantMap();
        }
        index = peek;
        QVariantMap map;
        QString key;
        for (;;) {
            peek = index;
            const JsonToken t = nextToken(json, peek);
            // Text ends before the closing brace.
            if (t == JsonToken_None) {
                success = false;
                return QVariantMap();
            }
            // A comma is stepped over; the loop then looks for the next key or the closing brace.
            if (t == JsonToken_Comma) {
                index = peek;
                continue;
            }
            if (t == JsonToken_ObjectEnd) {
                index = peek;
                return map;
            }
            // readString starts again from index, before the peeked token, so it reads the key
            // with its quotes.
            if (!readString(json, index, key)) {
                success = false;
                return QVariantMap();
            }
            if (nextToken(json, index) != JsonToken_Colon) {
                success = false;
                return QVariantMap();
            }
            // A failure in the value empties the whole object; success is already false for the
            // caller.
            QVariant value = parseValueAt(json, index, success, depth + 1, numbers);
            if (!success)
                return QVariantMap();
            // insert replaces, so of repeated keys the last one wins.
            map.insert(key, value);
        }
    }
    case JsonToken_ArrayBegin: {
        if (depth >= maxNestingDepth) {
            success = false;
            return QVariantList();
        }
        index = peek;
        QVariantList list;
        for (;;) {
            peek = index;
            const JsonToken t = nextToken(json, peek);
            if (t == JsonToken_None) {
                success = false;
                return QVariantList();
            }
            if (t == JsonToken_Comma) {
                index = peek;
                continue;
            }
            if (t == JsonToken_ArrayEnd) {
                index = peek;
                return list;
            }
            QVariant value = parseValueAt(json, index, success, depth + 1, numbers);
            if (!success)
                return QVariantList();
            list.append(value);
        }
    }
    default:
        // A closing bracket, colon, comma or unknown word where a value must start; an empty text
        // ends here too.
        success = false;
        return QVariant();
    }
}

template<typename Map> QByteArray variantMapToJsonText(const Map &map, bool &success)
{
    // Pairs are written "key" : value, joined with ", " inside "{ " and " }", e.g. { "a" : 1, "b"
    // : true }; a QVariantMap comes out sorted by key, a QVariantHash in its own order.
    QList<QByteArray> pairs;
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        bool ok = true;
        const QByteArray value = serialize(it.value(), ok);
        // serialize gives a null array for a value it cannot write; success goes false here and
        // serialize then drops the text.
        if (value.isNull()) {
            success = false;
            break;
        }
        pairs.append(quoteString(it.key()).toUtf8() + " : " + value);
    }
    return "{ " + join(pairs, ", ") + " }";
}

QByteArray writeDouble(double value, bool &success)
{
    // NaN and the infinities have no JSON form, so they fail.
    if (!std::isfinite(value)) {
        success = false;
        return QByteArray();
    }
    // Twenty significant digits; a result with neither point nor exponent gets ".0" so it reads
    // back as a double: 3.0 is written 3.0, not 3.
    QByteArray text = QByteArray::number(value, 'g', 20);
    if (!text.contains('.') && !text.contains('e'))
        text += ".0";
    return text;
}

} // namespace

void skipWhitespace(const QString &json, int &index)
{
    const QChar *d = json.constData();
    const int n = json.size();
    while (index < n && isWhitespace(d[index].unicode()))
        ++index;
}

JsonToken nextToken(const QString &json, int &index)
{
    skipWhitespace(json, index);
    const int n = json.size();
    // End of text yields JsonToken_None with index unchanged.
    if (index >= n)
        return JsonToken_None;
    const QChar *d = json.constData();
    const ushort c = d[index].unicode();
    // Single-character tokens consume their character; a quote or number start is consumed too,
    // but callers read those from their own copy of index.
    ++index;
    switch (c) {
    case '{':
        return JsonToken_ObjectBegin;
    case '}':
        return JsonToken_ObjectEnd;
    case '[':
        return JsonToken_ArrayBegin;
    case ']':
        return JsonToken_ArrayEnd;
    case ':':
        return JsonToken_Colon;
    case ',':
        return JsonToken_Comma;
    case '"':
        return JsonToken_String;
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9':
        return JsonToken_Number;
    default:
        break;
    }
    // Not punctuation: step back and try the keywords, which must match in lower case; a prefix
    // such as "tru" gives JsonToken_None.
    --index;
    const int left = n - index;
    const QChar *p = d + index;
    if (left >= 4 && p[0] == QLatin1Char('t') && p[1] == QLatin1Char('r')
        && p[2] == QLatin1Char('u') && p[3] == QLatin1Char('e')) {
        index += 4;
        return JsonToken_True;
    }
    if (left >= 5 && p[0] == QLatin1Char('f') && p[1] == QLatin1Char('a')
        && p[2] == QLatin1Char('l') && p[3] == QLatin1Char('s') && p[4] == QLatin1Char('e')) {
        index += 5;
        return JsonToken_False;
    }
    if (left >= 4 && p[0] == QLatin1Char('n') && p[1] == QLatin1Char('u')
        && p[2] == QLatin1Char('l') && p[3] == QLatin1Char('l')) {
        index += 4;
        return JsonToken_Null;
    }
    return JsonToken_None;
}

QVariant parseValue(const QString &json, int &index, bool &success)
{
    return parseValueAt(json, index, success, 0, Numbers_AsValues);
}

QVariant parseString(const QString &json, int &index, bool &success)
{
    QString text;
    if (!readString(json, index, text)) {
        success = false;
        return QVariant();
    }
    return text;
}

QVariant parse(const QString &json, bool &success)
{
    return parse(json, success, Numbers_AsValues);
}

QVariant parse(const QString &json, bool &success, NumberReading numbers)
{
    success = true;
    // A null string gives an invalid QVariant with success true; an empty but non-null string
    // fails, since no token starts a value.
    if (json.isNull())
        return QVariant();
    int index = 0;
    return parseValueAt(json, index, success, 0, numbers);
}

QVariant parse(const QString &json)
{
    bool success = true;
    return parse(json, success);
}

QByteArray serialize(const QVariant &data, bool &success)
{
    success = true;
    QByteArray text;
    // userType chooses the form; ULongLong is matched before the qlonglong conversion so values
    // above the qlonglong range are written with their own digits.
    const int type = data.userType();

    // An invalid QVariant, which is what null parses to, writes as null.
    if (!data.isValid()) {
        text = "null";
    } else if (type == QMetaType::QVariantList || type == QMetaType::QStringList) {
        // A QStringList becomes a list of strings through toList.
        const QVariantList items = data.toList();
        QList<QByteArray> parts;
        for (const QVariant &item : items) {
            bool ok = true;
            const QByteArray part = serialize(item, ok);
            if (part.isNull()) {
                success = false;
                break;
            }
            parts.append(part);
        }
        // Lists read [ 1, 2 ]; an empty list gives "[  ]" with two spaces.
        text = "[ " + join(parts, ", ") + " ]";
    } else if (type == QMetaType::QVariantHash) {
        text = variantMapToJsonText(data.toHash(), success);
    } else if (type == QMetaType::QVariantMap) {
        text = variantMapToJsonText(data.toMap(), success);
    } else if (type == QMetaType::QString || type == QMetaType::QByteArray) {
        text = quoteString(data.toString()).toUtf8();
    } else if (type == QMetaType::Double || type == QMetaType::Float) {
        // A float is a floating-point value too: writing it as an integer
        // would cut off its fraction.
        text = writeDouble(data.toDouble(), success);
    } else if (type == QMetaType::Bool) {
        text = data.toBool() ? "true" : "false";
    } else if (type == QMetaType::ULongLong) {
        text = QByteArray::number(data.toULongLong());
    } else if (data.canConvert<qlonglong>()) {
        text = QByteArray::number(data.toLongLong());
    } else if (data.canConvert<long>()) {
        text = QByteArray::number(qlonglong(data.value<long>()));
    } else if (data.canConvert<QString>()) {
        text = quoteString(data.toString()).toUtf8();
    } else {
        // A type with none of these conversions fails.
        success = false;
    }

    // A failure anywhere returns a null array, which the levels above test with isNull.
    return success ? text : QByteArray();
}

QByteArray serialize(const QVariant &data)
{
    bool success = true;
    return serialize(data, success);
}

QString serializeText(const QVariant &data, bool &success)
{
    const QByteArray bytes = serialize(data, success);
    if (bytes.isNull())
        return QString();
    return QString::fromUtf8(bytes.constData()); // up to the first byte 0
}

QString serializeText(const QVariant &data)
{
    bool success = true;
    return serializeText(data, success);
}

QString quoteString(const QString &text)
{
    QString out;
    out.reserve(text.size() + 2);
    out.append(QLatin1Char('"'));
    // Only backslash, quote and the five short escapes are rewritten; every other character,
    // non-ASCII included, is copied unchanged, so a"b becomes "a\"b".
    for (const QChar ch : text) {
        switch (ch.unicode()) {
        case '\\':
            out.append(QLatin1String("\\\\"));
            break;
        case '"':
            out.append(QLatin1String("\\\""));
            break;
        case 0x08:
            out.append(QLatin1String("\\b"));
            break;
        case 0x0c:
            out.append(QLatin1String("\\f"));
            break;
        case 0x0a:
            out.append(QLatin1String("\\n"));
            break;
        case 0x0d:
            out.append(QLatin1String("\\r"));
            break;
        case 0x09:
            out.append(QLatin1String("\\t"));
            break;
        default:
            out.append(ch);
        }
    }
    out.append(QLatin1Char('"'));
    return out;
}

QByteArray join(const QList<QByteArray> &items, const QByteArray &separator)
{
    QByteArray result;
    for (const QByteArray &item : items) {
        // The separator goes between items, with none before the first or after the last.
        if (!result.isEmpty())
            result += separator;
        result += item;
    }
    return result;
}

} // namespace Json
