#pragma once

#include <QByteArray>
#include <QString>

// A full disk of the test's own: a small tmpfs mounted over a folder, which the test fills to
// the last page. Mounted in the process's own mount namespace (enterOwnMounts, or a test
// namespace entered before), it is seen by nobody else and goes with the process; it is
// unmounted with the object.
class SmallFileSystem
{
public:
    // A mount namespace of the process's own, with mounts that do not spread. Call first
    // thing in main(), before any thread exists; false without root.
    static bool enterOwnMounts();

    // Mounts a tmpfs of `size` (mount's notation: "64k", "1m") over `folder`, which exists.
    SmallFileSystem(const QString &folder, const QByteArray &size);
    ~SmallFileSystem();
    SmallFileSystem(const SmallFileSystem &) = delete;
    SmallFileSystem &operator=(const SmallFileSystem &) = delete;

    bool isMounted() const { return mounted; }
    QString error() const { return errorText; }

    // Fills the file system until a write fails for want of space, then frees `roomBytes`
    // again (rounded to whole pages by the file system): 0 leaves no room at all. False when
    // the disk could not be filled.
    bool fill(qint64 roomBytes = 0);
    // Frees what fill() took.
    void makeRoom();

    // Sets or clears the immutable flag of a file (chattr +i), which a tmpfs of a recent kernel
    // keeps; false, with the system's reason, where the file system has none. A file left
    // immutable on a small file system goes with it.
    static bool setImmutable(const QString &path, bool immutable, QString *why);

private:
    QString folder;
    QString errorText;
    bool mounted = false;
};
