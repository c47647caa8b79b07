#include "app/qt_translation.h"

#include "app/configuration.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QPointer>
#include <QTranslator>

namespace mirvale {

bool applyQtTranslation(int language)
{
    // One catalogue for the whole process; it lives as long as the application object.
    static QPointer<QTranslator> chinese;
    if (language != kLanguageChinese) {
        if (chinese)
            QCoreApplication::removeTranslator(chinese);
        return true;
    }
    if (!chinese) {
        auto* translator = new QTranslator(QCoreApplication::instance());
        if (!translator->load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qt"), QStringLiteral("_"),
                              QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
            delete translator;
            return false;
        }
        chinese = translator;
    }
    QCoreApplication::removeTranslator(chinese);  // installed once, however often asked
    QCoreApplication::installTranslator(chinese);
    return true;
}

}  // namespace mirvale
