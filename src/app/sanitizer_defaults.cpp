// Built into the program only for a sanitizer build (MIRVALE_SANITIZE), so that such a build can
// be used by hand from start to end, the chat window with its web view included.
//
// The web view's engine (the system's Qt WebEngine with Chromium inside, not built with the
// sanitizer) frees some of its own objects with a sized delete whose size is not the one they
// were allocated with: closing a chat session ends in a "new-delete-type-mismatch" report in
// ~WebContentsAdapter. The program never sees those objects: it deletes its view and page
// through their own classes, by their Qt parents. The sanitizer cannot suppress that check for
// one library, so it is off for the program; every other check stays on. The engine (and
// fontconfig and udev under it) also keep some allocations of their threads to the end, which
// are not reported as the program's leaks.

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>

extern "C" const char* __asan_default_options()
{
    return "new_delete_type_mismatch=0";
}

extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libQt6WebEngineCore.so\nleak:libfontconfig.so\nleak:libudev.so\n";
}

// LeakSanitizer's check at the end stops every thread of the process to read its stack. A
// thread joined a moment before (the program's workers, Qt's thread pool as its globals go) may
// still be leaving the kernel then, and the check's tracer can crash on it ("Tracer caught
// signal 11"), which ends the program with an abort instead of its own status. Registered before
// any of Qt's globals, this runs after their destruction and before the check: it waits, at most
// two seconds, until the main thread is the last one.
namespace {

int threadCount()
{
    int count = 0;
    if (DIR* tasks = ::opendir("/proc/self/task")) {
        while (const dirent* entry = ::readdir(tasks))
            count += entry->d_name[0] != '.';
        ::closedir(tasks);
    }
    return count;
}

void waitForTheLastThread()
{
    for (int waited = 0; waited < 2000 && threadCount() > 1; ++waited)
        ::usleep(1000);
}

const int g_waitRegistered = std::atexit(waitForTheLastThread);

}  // namespace
