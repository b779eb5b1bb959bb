#pragma once

#include <QByteArray>
#include <QString>

// Installs the V2Ray program from its downloaded zip package (zip, the whole
// archive in memory) into targetDir, the folder of
// SystemHelper::v2RayExecutablePath. That folder is the client's own program
// folder, and the client later runs V2Ray with administrator rights, so the
// archive is trusted with nothing but V2Ray's own files:
//
// - Every entry must be a plain file at the top level of the archive whose
//   name is one of V2Ray's: the programs "v2ray.exe", "wv2ray.exe" and
//   "v2ctl.exe", data files "*.dat", signatures "*.sig" and "*.dgst", and the
//   sample configurations "config.json" and "vpoint_*.json". Names are ASCII
//   letters, digits, ".", "_" and "-", begin with a letter or digit, are no
//   Windows device name and are compared without regard to case. Anything
//   else is refused: absolute paths, "..", drive letters, backslashes, folders,
//   symbolic links, the client's own files ("zavix.conf", "log.txt",
//   "proxy.json", its libraries, the system command names the client runs...)
//   and names that Windows would alias to one of them.
// - "v2ray.exe" must be among them; no name may occur twice.
// - Every entry is read and checked (size and CRC-32, stored or deflated, not
//   encrypted, at most 256 MiB each and 512 MiB together) before anything is
//   written. A damaged, truncated, empty or otherwise unreadable archive is
//   refused.
// - The files are written, under their lower-case names, into a fresh
//   temporary folder inside targetDir and synced, then moved into place one by
//   one, each replacing its older version in one rename. Programs get mode
//   0755 and the other files 0644 whatever the archive records. If a move
//   fails, the files already moved are put back as they were.
//
// Returns true when every file of the package is in place. On false, targetDir
// is as it was, *error (when given) holds the reason, and the reason has been
// logged. Logs "isReadable:" and "count:" as it opens the archive with Qt's
// zip reader.
//
// Reentrant; blocks the calling thread while it reads and writes. Two calls
// for one folder at the same time are not coordinated: the caller runs one
// download at a time.
bool extractV2RayPackage(const QByteArray &zip, const QString &targetDir, QString *error = nullptr);
