#include "app/desktop_open.h"

#include <QProcess>
#include <QStandardPaths>

namespace mirvale {

void openWithDesktop(const QString& path, QObject* context, std::function<void(const QString& path)> failed)
{
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (opener.isEmpty()) {
        failed(path);
        return;
    }
    // A non-zero status of xdg-open means that no application took the file. The process has no
    // parent: a viewer that xdg-open runs in its place outlives the program's windows.
    auto* process = new QProcess;
    QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
    QObject::connect(process, &QProcess::finished, context, [path, failed](int code, QProcess::ExitStatus status) {
        if (status != QProcess::NormalExit || code != 0)
            failed(path);
    });
    QObject::connect(process, &QProcess::errorOccurred, process, [process](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            process->deleteLater();
    });
    QObject::connect(process, &QProcess::errorOccurred, context, [path, failed](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            failed(path);
    });
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->start(opener, {path});
}

}  // namespace mirvale
