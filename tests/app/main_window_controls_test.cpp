// The main window's controls on their own: each made at its place under its number, captions
// in both languages, and the information column, page buttons and page slider as the display
// model holds them before and after a record is opened.

#include "app/main_window_controls.h"
#include "display/display_model.h"
#include "record/ecg_record.h"

#include "synth.h"
#include "window_part_fixture.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QWidget>

#include <gtest/gtest.h>

namespace mirvale {
namespace {

using enum ControlId;

// Members are built in declaration order, so layout and model exist before the controls that are
// built from them; the base supplies app and dir.
struct Controls : test::AppInTempHome {
    MainWindowLayout layout = mainWindowLayout(1920, 1040);
    // The model takes its texts from the app's dictionary, so a language switch shows in the texts
    // it produces.
    DisplayModel model{displayLayout(layout, 1080), [this](std::string_view key) { return app.textUtf8(key); },
                       "1.0.0.0"};
    QWidget content;
    MainWindowControls controls{&content, layout, model, true};
    EcgRecord record;

    std::string text(std::string_view key) const { return app.textUtf8(key); }
    void show() { controls.showModel(model, [this](std::string_view key) { return text(key); }); }
    // Writes a synthetic recording of the given length, opens it, gives it to the model, and runs
    // one paint pass so the model's texts and paging are current before show.
    void open(int seconds)
    {
        SynthOptions options;
        options.seconds = seconds;
        test::writeFileBytes(dir / "rec.ECG", synthesise(options).fileBytes);
        ASSERT_TRUE(record.openRecord(dir / "rec.ECG"));
        model.openRecord(record);
        model.paintPass();
    }
};

TEST(MainWindowControls, EveryControlIsMadeAtItsPlaceUnderItsNumber)
{
    Controls c;
    ASSERT_FALSE(c.layout.controls.empty());
    // Each control in the layout must exist, be parented to content, be named c plus its number,
    // sit at its layout rectangle, and be the only child with that name.
    for (const auto& [id, r] : c.layout.controls) {
        QWidget* control = c.controls.control(id);
        ASSERT_NE(control, nullptr) << controlNumber(id);
        EXPECT_EQ(control->parentWidget(), &c.content) << controlNumber(id);
        EXPECT_EQ(control->objectName(), QStringLiteral("c%1").arg(controlNumber(id)));
        EXPECT_EQ(control->geometry(), QRect(r.x, r.y, r.width, r.height)) << controlNumber(id);
        EXPECT_EQ(c.content.findChildren<QWidget*>(control->objectName()).size(), 1) << controlNumber(id);
    }
}

// Every caption comes from the dictionary of the language in use, in both languages.
TEST(MainWindowControls, EveryCaptionHasItsTextInBothLanguages)
{
    // A new Controls is built for each language, so nothing carries over from the other language.
    for (const int language : {kLanguageEnglish, kLanguageChinese}) {
        Controls c;
        c.app.SwitchLanguage(language);
        c.controls.retext([&c](std::string_view key) { return c.text(key); });
        for (const ControlId id : {OpenButton, PngButton, LoginButton, PreviousMark, NextMark, ExportButton, OverviewButton})
            EXPECT_FALSE(c.controls.button(id)->text().trimmed().isEmpty()) << controlNumber(id) << " " << language;
        for (const ControlId id : {UserNameLabel, RemarkLabel, GainLabel, SpeedLabel, ResultWarning, HelpLabel,
                                   PowerLineLabel})
            EXPECT_FALSE(c.controls.label(id)->text().trimmed().isEmpty()) << controlNumber(id) << " " << language;
        EXPECT_EQ(c.controls.button(OpenButton)->text().toStdString(), c.text("open"));
        EXPECT_EQ(c.controls.check(Invert)->text().toStdString(), c.text("invert"));
        EXPECT_EQ(c.controls.button(ExportButton)->text().toStdString(), c.text("export"));
        EXPECT_FALSE(c.controls.button(NextPage)->toolTip().isEmpty());
    }
}

TEST(MainWindowControls, TheInformationColumnAndThePagingFollowTheModel)
{
    Controls c;
    c.show();
    // Before a record is opened, the slider is hidden, the paging and mark buttons are disabled,
    // and the advice label shows the first user message.
    EXPECT_FALSE(c.controls.slider(PageSlider)->isVisibleTo(&c.content));
    for (const ControlId id : {PreviousPage, NextPage, PreviousMark, NextMark})
        EXPECT_FALSE(c.controls.button(id)->isEnabled()) << controlNumber(id);
    EXPECT_EQ(c.controls.label(Advice)->text().toStdString(), c.text("UserMes1"));
    EXPECT_TRUE(c.controls.pagePosition()->text().isEmpty());

    c.open(120);  // a 25 mm/s page of four rows holds 32 s: four pages
    c.show();
    const ResultTexts results = c.model.resultTexts();
    ASSERT_FALSE(results.heartRate.empty());
    EXPECT_EQ(c.controls.label(HeartRate)->text().toStdString(), results.heartRate);
    EXPECT_EQ(c.controls.label(Advice)->text().toStdString(), results.advice);
    EXPECT_EQ(c.controls.label(Total)->text().toStdString(), c.text("total") + c.model.recordTexts().totalText);
    QSlider* slider = c.controls.slider(PageSlider);
    EXPECT_TRUE(slider->isVisibleTo(&c.content));
    EXPECT_EQ(slider->maximum(), c.model.sliderMaximum());
    EXPECT_GT(slider->maximum(), 0);
    EXPECT_EQ(slider->value(), 0);
    EXPECT_FALSE(c.controls.button(PreviousPage)->isEnabled());
    EXPECT_TRUE(c.controls.button(NextPage)->isEnabled());
    // Page numbers start at 1, and there are sliderMaximum() + 1 pages in all.
    EXPECT_EQ(c.controls.pagePosition()->text(),
              QString::fromStdString(c.text("pagePosition")).arg(1).arg(c.model.sliderMaximum() + 1));

    // Moving the slider to its last position and repainting puts the model on the last page, which
    // enables Previous and disables Next.
    c.model.sliderMoved(c.model.sliderMaximum());
    c.model.paintPass();
    c.show();
    EXPECT_EQ(slider->value(), slider->maximum());
    EXPECT_TRUE(c.controls.button(PreviousPage)->isEnabled());
    EXPECT_FALSE(c.controls.button(NextPage)->isEnabled());
}

}  // namespace
}  // namespace mirvale
