// Stand-in for "v2ray.exe" in the program folder. The client starts it the way
// the Windows build of V2Ray 4 is started ("-c proxy.json" in the program
// folder); this hands the same request to Debian's V2Ray 4, spelling the
// options the way that build documents them, and then becomes that program.
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

int main(int argc, char **argv)
{
    std::vector<std::string> args { ZAVIX_REAL_V2RAY };
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "-c" || a == "--config" || a == "-config" || a == "--c")
            a = "-config";
        else if (a == "version" || a == "--version" || a == "-v")
            a = "-version";
        else if (a == "run" && i == 1)
            continue; // the newer command word; the older build runs by default
        args.push_back(a);
    }
    std::vector<char *> cargs;
    for (auto &a : args)
        cargs.push_back(a.data());
    cargs.push_back(nullptr);
    execv(ZAVIX_REAL_V2RAY, cargs.data());
    perror("v2ray stand-in: exec");
    return 127;
}
