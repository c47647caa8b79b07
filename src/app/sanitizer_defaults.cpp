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

extern "C" const char* __asan_default_options()
{
    return "new_delete_type_mismatch=0";
}

extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libQt6WebEngineCore.so\nleak:libfontconfig.so\nleak:libudev.so\n";
}
