#pragma once

// Test seam of StartupTask: the longest one schtasks.exe run may take before it
// is killed and counted as failed (30 s by default).
namespace StartupTask {

int commandTimeoutMs();
void setCommandTimeoutMs(int milliseconds);

} // namespace StartupTask
