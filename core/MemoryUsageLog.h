#pragma once

namespace Corvane {

// A process-wide log of the process's memory figures, sampled under task names and written to a
// CSV file. Safe to call from any thread.

// Enables the log, empties it and restarts its clock.
void MemoryUsageLogEnable();
// Adds one record (time since enabling, task, index and the current MemoryInfo); false when the
// log is not enabled.
bool MemoryUsageLog(const char* task, int index);
// Writes the records to fileName (created or truncated) and empties the log. False when the log
// is not enabled or the file cannot be written; the records are then kept for a later dump.
bool MemoryUsageLogDumpCSV(const char* fileName);

}
