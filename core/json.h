#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariant>

// Lenient JSON reader and writer on Qt's variant types: objects become
// QVariantMap, arrays QVariantList. The reader skips missing or doubled commas,
// drops unknown escapes and ignores text after the first value; bad input of any
// kind ends in success == false, never in a crash. Stateless and thread-safe.
namespace Json {

enum JsonToken {
    JsonToken_None = 0,
    JsonToken_ObjectBegin = 1,
    JsonToken_ObjectEnd = 2,
    JsonToken_ArrayBegin = 3,
    JsonToken_ArrayEnd = 4,
    JsonToken_Colon = 5,
    JsonToken_Comma = 6,
    JsonToken_String = 7,
    JsonToken_Number = 8,
    JsonToken_True = 9,
    JsonToken_False = 10,
    JsonToken_Null = 11
};

// Objects and arrays nested deeper than this make the reader fail, so that a
// hostile document cannot exhaust the stack of the thread that reads it.
constexpr int maxNestingDepth = 512;

// How the reader gives numbers: as int, uint, qlonglong, qulonglong or double
// (the usual reading), or as the number's own text, for documents that define
// a number by its digits ("4.10" is not "4.1").
enum NumberReading { Numbers_AsValues, Numbers_AsText };

QVariant parse(const QString &json, bool &success);
QVariant parse(const QString &json, bool &success, NumberReading numbers);
QVariant parse(const QString &json);
QByteArray serialize(const QVariant &data, bool &success);
QByteArray serialize(const QVariant &data);
QString serializeText(const QVariant &data, bool &success);
QString serializeText(const QVariant &data);

// The reader's steps; each advances index.
void skipWhitespace(const QString &json, int &index);
JsonToken nextToken(const QString &json, int &index);
QVariant parseValue(const QString &json, int &index, bool &success);
QVariant parseString(const QString &json, int &index, bool &success);

// The writer's helpers.
QString quoteString(const QString &text);
QByteArray join(const QList<QByteArray> &items, const QByteArray &separator);

} // namespace Json
