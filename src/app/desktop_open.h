#pragma once
// Hands a file to the desktop's default application (xdg-open) without waiting for it. When no
// application can open it (no opener installed, or the opener gives up) the caller hears of it,
// later, on the user-interface thread.

#include <QString>

#include <functional>

class QObject;

namespace mirvale {

// `failed` is called with the file's path when the desktop cannot open it. `context` bounds
// the call: once it is gone, nothing is called.
void openWithDesktop(const QString& path, QObject* context, std::function<void(const QString& path)> failed);

}  // namespace mirvale
