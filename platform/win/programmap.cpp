// Where the stand-ins live and how the client finds them by construction:
// Windows command names resolve to the stand-in folder (never to PATH, where
// this host's real "route" lives), and the IP Helper, Winsock and user32 stand-ins are
// loaded from that folder as soon as this library is loaded, so that a later
// load by name ("Iphlpapi" -> dlopen("libIphlpapi.so")) matches the already
// loaded library by its SONAME instead of searching the system.
#include "platform/win/winsim.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdlib>
#include <dlfcn.h>
#include <string>

namespace {

std::string libraryFolder()
{
    Dl_info info {};
    if (dladdr(reinterpret_cast<void *>(&libraryFolder), &info) == 0 || !info.dli_fname)
        return std::string();
    std::string path(info.dli_fname);
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

void preload(const std::string &folder, const char *fileName, const char *overrideEnv)
{
    const char *overridePath = std::getenv(overrideEnv);
    const std::string path
        = (overridePath && *overridePath) ? std::string(overridePath) : folder + "/" + fileName;
    // Kept loaded for the life of the process on purpose (no dlclose).
    dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}

__attribute__((constructor)) void preloadNetworkLibraries()
{
    const std::string folder = libraryFolder();
    if (folder.empty())
        return;
    // ZAVIX_WINSIM_IPHLPAPI lets a test load a reduced variant of the library.
    preload(folder, "libIphlpapi.so", "ZAVIX_WINSIM_IPHLPAPI");
    preload(folder, "libWs2_32.so", "ZAVIX_WINSIM_WS2_32");
    preload(folder, "libuser32.so", "ZAVIX_WINSIM_USER32");
}

} // namespace

namespace WinSim {

QString standInDir()
{
    static const QString dir = QFile::decodeName(libraryFolder().c_str());
    return dir;
}

QString resolveProgram(const QString &program)
{
    if (program.isEmpty() || program.contains(QLatin1Char('/'))
        || program.contains(QLatin1Char('\\')))
        return program;
    QString name = program;
    if (!name.endsWith(QLatin1String(".exe"), Qt::CaseInsensitive))
        name += QLatin1String(".exe");
    return standInDir() + QLatin1Char('/') + name;
}

} // namespace WinSim
