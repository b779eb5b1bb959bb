#pragma once

#include <QString>
#include <QStringList>

// Operations on whole folder trees for the update hand-over: find settings
// files, back a folder up into a zip archive inside it, empty it and copy a new
// program tree over it. They block the calling thread (the GUI thread, before
// the view model exists), report by their result and write debug lines.
//
// All of them walk a tree the same way: folders and files without "." and
// "..", sub-folders included, a folder's entry before its contents; hidden and
// system entries are not visited. Symbolic links are never followed: the walk
// does not enter linked folders, the archive stores a link as a link, the clear
// removes the link and not what it points to, and nothing is written through a
// link out of the destination folder.

// Appends the path of every file below `folder` whose name equals `name`
// (case-sensitive, whole name) to `found`, in the walk's order.
void findFile(const QString &folder, const QString &name, QStringList &found);

// Writes "<folder>/backup-<version>-<yyyyMMdd-hhmmss>.zip" with every entry of
// the folder except zip archives; true when the archive could be written.
bool archiveDirectory(const QString &folder);

// Deletes every file below `folder` except zip archives and settings files
// (suffixes "zip" and "conf", case-sensitive); folders stay. False at the
// first file that cannot be deleted.
bool clearDirectory(const QString &folder);

// Backs up and clears `destination`, then copies the tree of `source` over it.
// With `stopAtFirstFailedCopy` off, a file that cannot be copied is skipped and
// does not change the result; its target path is appended to `failedCopies`
// when that is given.
bool copyDirToDestination(const QString &source, const QString &destination,
    bool stopAtFirstFailedCopy, QStringList *failedCopies = nullptr);
