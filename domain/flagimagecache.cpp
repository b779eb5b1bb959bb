#include "domain/flagimagecache.h"

#include <QFileInfo>
#include <QHash>

#include <mutex>

namespace {

struct Table
{
    // A standard mutex, which the thread sanitizer sees (Debian's Qt is not
    // built for it).
    std::mutex mutex;
    // Only codes that name a flag resource are kept, so the table cannot grow
    // past the number of flags whatever codes the downloaded catalogue holds.
    QHash<QString, FlagImageCache::Flag> flags;
    FlagImageCache::Flag missing;
    bool missingMade = false;
};

// Never destroyed: its icons hold pixmaps, which are not to be released after
// the application object has gone at the end of the program.
Table &table()
{
    static Table *const instance = new Table;
    return *instance;
}

FlagImageCache::Flag load(const QString &path)
{
    return { QIcon(path), QImage(path) };
}

} // namespace

QString FlagImageCache::path(const QString &code)
{
    return QStringLiteral(":/Images/flags/") + code + QStringLiteral(".png");
}

// The decode runs under the lock: two threads asking for a new flag at once
// then decode it once, and a flag is decoded at most once in the process.
FlagImageCache::Flag FlagImageCache::flag(const QString &code)
{
    Table &t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    const auto held = t.flags.constFind(code);
    if (held != t.flags.constEnd())
        return *held;
    const QString file = path(code);
    if (!code.isEmpty() && QFileInfo::exists(file)) {
        const Flag made = load(file);
        t.flags.insert(code, made);
        return made;
    }
    // Every path without a file gives the same empty icon and null image.
    if (!t.missingMade) {
        t.missing = load(file);
        t.missingMade = true;
    }
    return t.missing;
}
