/*
 * Guards one process-wide path with a mutex: the setter moves the new path in, and the getter
 * returns a copy taken under the lock.
 */
#include "current_record.h"

#include <mutex>

namespace mirvale {

namespace {
std::mutex g_currentRecordMutex;
std::filesystem::path g_currentRecordPath;
}  // namespace

void setCurrentRecordPath(std::filesystem::path path)
{
    std::lock_guard lock(g_currentRecordMutex);
    g_currentRecordPath = std::move(path);
}

std::filesystem::path currentRecordPath()
{
    std::lock_guard lock(g_currentRecordMutex);
    return g_currentRecordPath;
}

}  // namespace mirvale
