#include "launchpaths.h"

#include <cwchar>

namespace {
// The main program, relative to the install folder.
constexpr wchar_t ProgramSuffix[] = L"\\data\\zavix.exe";
constexpr std::size_t ProgramSuffixLength = sizeof(ProgramSuffix) / sizeof(wchar_t) - 1;
} // namespace

bool LaunchPaths::assign(const wchar_t *modulePath, std::size_t length)
{
    m_folder[0] = L'\0';
    m_program[0] = L'\0';
    if (!modulePath || length >= Capacity)
        return false;

    // The folder ends at the backslash before the file name. Looking for it,
    // rather than cutting the length of one expected file name, keeps a
    // renamed launcher from starting a program outside its own folder.
    std::size_t folderLength = length;
    while (folderLength > 0 && modulePath[folderLength - 1] != L'\\')
        --folderLength;
    if (folderLength < 2)
        return false;
    --folderLength;

    if (folderLength + ProgramSuffixLength >= Capacity)
        return false;

    std::wmemcpy(m_program, modulePath, folderLength);
    std::wmemcpy(m_program + folderLength, ProgramSuffix, ProgramSuffixLength + 1);

    // A drive root keeps its backslash: "C:" alone would name the current
    // folder of drive C, not its root.
    const bool driveRoot = folderLength == 2 && modulePath[1] == L':';
    const std::size_t folderKept = driveRoot ? folderLength + 1 : folderLength;
    std::wmemcpy(m_folder, modulePath, folderKept);
    m_folder[folderKept] = L'\0';
    return true;
}
