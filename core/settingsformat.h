#pragma once

#include <QByteArray>
#include <QSettings>

class QIODevice;

// The settings file's reader and writer: Qt's INI format, read and written as Qt's own INI
// code does, with three differences that Qt's code cannot be made to keep.
// - A write that fails never replaces the file. Qt writes through a buffered save file and
//   commits it even when the buffer could not be written at its close (a full disk): the file
//   would be replaced by an empty or cut one. Here the buffer is flushed and checked before
//   Qt may commit.
// - A value in Qt's "@Variant(...)" or "@DateTime(...)" form, which this program never writes,
//   is not decoded: Qt's decoder follows counts and type ids read out of the file (a crash, or
//   gigabytes asked for). Such a value is left out and the file counts as damaged.
// - A file that ends inside its last line (or in NUL bytes, as a file does whose last blocks
//   never reached the disk) is read up to its last whole line: the rest is a piece of a value.
// Registered with QSettings once; the store (Settings) uses it for every file it opens.
class SettingsFormat
{
public:
    // What is wrong with a file's content, worst first.
    enum class Fault {
        None,
        NotText, // NUL bytes inside, or lines that are no settings
        DamagedValue, // a value in a form this program never writes
        CutShort, // ends inside its last line, or in NUL bytes
        NoSettings, // text, but not one setting in it
    };

    struct Reading
    {
        QSettings::SettingsMap values;
        Fault fault = Fault::None;
        // The bytes of the content that are whole lines (all of it unless cut short).
        int wholeLength = 0;
    };

    static QSettings::Format format();

    static Reading read(const QByteArray &content);
    // The text Qt writes for the same values into a new file (sections in name order).
    static QByteArray write(const QSettings::SettingsMap &values);

private:
    static bool readDevice(QIODevice &device, QSettings::SettingsMap &values);
    static bool writeDevice(QIODevice &device, const QSettings::SettingsMap &values);
};
