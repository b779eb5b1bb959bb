#pragma once

// A version as major.minor.patch.
struct VersionNumber
{
    int major = 0;
    int minor = 0;
    int patch = 0;
};
