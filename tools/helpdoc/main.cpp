// mirvale-helpdoc: turns a help source written in Markdown into the PDF the F1 key opens.
//
//     mirvale-helpdoc manual_en.md Mirvale_EN.pdf
//
// Runs without a display (QT_QPA_PLATFORM=offscreen). The text is set in a font that holds
// both Latin and Chinese characters, so one tool serves both languages.

#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QSaveFile>
#include <QTextDocument>

#include <cstdio>

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3) {
        std::fprintf(stderr, "usage: mirvale-helpdoc SOURCE.md OUTPUT.pdf\n");
        return 2;
    }
    QFile source(args[1]);
    if (!source.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "mirvale-helpdoc: cannot read %s\n", qPrintable(args[1]));
        return 1;
    }
    const QString markdown = QString::fromUtf8(source.readAll());

    QTextDocument document;
    QFont font("WenQuanYi Micro Hei");
    font.setPointSizeF(10.5);
    document.setDefaultFont(font);
    document.setDefaultStyleSheet("code, pre { font-family: 'WenQuanYi Micro Hei Mono', monospace; }");
    document.setMarkdown(markdown);

    // Written through a temporary file, so a failed run never leaves half a manual behind.
    QSaveFile output(args[2]);
    if (!output.open(QIODevice::WriteOnly)) {
        std::fprintf(stderr, "mirvale-helpdoc: cannot write %s\n", qPrintable(args[2]));
        return 1;
    }
    {
        QPdfWriter writer(&output);
        writer.setPageSize(QPageSize(QPageSize::A4));
        writer.setPageMargins(QMarginsF(20, 20, 20, 20), QPageLayout::Millimeter);
        writer.setResolution(300);
        writer.setTitle(document.toPlainText().section('\n', 0, 0));
        writer.setCreator("mirvale-helpdoc");
        document.print(&writer);
    }
    if (!output.commit()) {
        std::fprintf(stderr, "mirvale-helpdoc: cannot write %s\n", qPrintable(args[2]));
        return 1;
    }
    return 0;
}
