#pragma once

#include <QByteArray>
#include <QSettings>
#include <QString>
#include <QVector>

class QIODevice;

// The settings file's reader and writer: Qt's INI format, read and written as Qt's own INI
// code does, with these differences that Qt's code cannot be made to keep.
// - A write that fails never replaces the file. Qt writes through a buffered save file and
//   commits it even when the buffer could not be written at its close (a full disk): the file
//   would be replaced by an empty or cut one. Here the text is written through and checked
//   before Qt may commit, and a failure is told with the system's reason.
// - A value in Qt's "@Variant(...)" or "@DateTime(...)" form, which this program never writes,
//   is not decoded: Qt's decoder follows counts and type ids read out of the file (a crash, or
//   gigabytes asked for). Such a value is left out.
// - A file that ends in NUL bytes, as a file does whose last blocks never reached the disk, is
//   read up to the last line end before them: the rest is a piece of a line. (A last line
//   without a line end is read as Qt reads it: the file is only ever replaced whole, by
//   renaming, so that is a person's edit, not a cut.)
// - Every key written reads back as the same key. Qt writes a key that ends in "/" (a
//   person's "k/=1", which both read) with a "\" just before the "=", which makes the line no
//   setting; one that begins with "/" without its slash, where it can take another key's
//   place; and the section "general" (any case) as "General". Here "%2F" ends such a key, the
//   slash is kept, and the section keeps its case.
// - A file whose content is not read whole (lines skipped, NUL bytes, a torn end) is copied
//   aside before a write replaces it, so that what was not read is never lost unseen.
// Registered with QSettings once; the store (Settings) uses it for every file it opens.
class SettingsFormat
{
public:
    // Why a line of text gives no value.
    enum class Skip {
        NotASetting, // no "=" in it (a "#" comment, a stray word, a byte-order mark before text)
        TypedValue, // a value in a typed form this program never writes
    };

    struct SkippedLine
    {
        int line = 0; // from 1
        Skip why = Skip::NotASetting;
    };

    struct Reading
    {
        QSettings::SettingsMap values;
        // Lines that hold text but give no value, in file order.
        QVector<SkippedLine> skipped;
        // Lines that hold NUL bytes, which no text file has: read as Qt reads them.
        QVector<int> linesWithNul;
        // The file ends in NUL bytes: its end was torn. What follows the last line end before
        // them is not read.
        bool torn = false;
        // The bytes read: all of the content but a torn end.
        int readLength = 0;
        // A value in a typed form anywhere, the torn end included: Qt's reader would decode it.
        bool holdsTypedValue = false;

        // Everything in it was read: a write that replaces it loses nothing.
        bool whole() const { return skipped.isEmpty() && linesWithNul.isEmpty() && !torn; }
        // Not a value could be read of a file that holds something.
        bool nothingRead() const { return values.isEmpty() && !whole(); }
        // What was not read, for a message: "is cut short; ..." (empty when whole).
        QString whatWasNotRead() const;
    };

    static QSettings::Format format();

    static Reading read(const QByteArray &content);
    // The text Qt writes for the same values into a new file (sections in name order), but for
    // the keys Qt's text would not give back (above). Read, it gives every key and value back.
    static QByteArray write(const QSettings::SettingsMap &values);

    // Keeps `content`, a content of the file at `path`, as "<path>.unreadable" (numbered when
    // that name holds something else), readable by its owner only. Returns the path of the
    // copy, which may be one kept before with the same content (`made` false); empty when no
    // copy could be made, with the reason in `error`.
    static QString keepCopy(
        const QString &path, const QByteArray &content, QString *error, bool *made = nullptr);

    // Why the writer failed in the last write on this thread, with the system's reason:
    // "cannot be written (No space left on device)", or a refusal before anything was written
    // (text that was not read, of which no copy could be kept); empty when it did not fail.
    // Cleared by the call.
    static QString takeWriteFailure();

private:
    static bool readDevice(QIODevice &device, QSettings::SettingsMap &values);
    static bool writeDevice(QIODevice &device, const QSettings::SettingsMap &values);
};
