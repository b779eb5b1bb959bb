#pragma once

#include <cstddef>

// The two paths the launcher works with, both derived from the launcher's own
// module path: the install folder it stands in, and the main program below it.
// Fixed-size buffers on purpose: the launcher allocates nothing.
class LaunchPaths
{
public:
    // Wide characters per path, terminating zero included.
    static constexpr std::size_t Capacity = 1024;

    // Fills both paths from the launcher's full module path (length characters,
    // no terminator needed). Returns false, leaving both paths empty, when the
    // path has no folder part or a result would not fit its buffer: the caller
    // must then start nothing.
    bool assign(const wchar_t *modulePath, std::size_t length);

    const wchar_t *folder() const { return m_folder; }
    const wchar_t *program() const { return m_program; }

private:
    wchar_t m_folder[Capacity] = {};
    wchar_t m_program[Capacity] = {};
};
