#pragma once
// The main window's controls: made at their places in the layout, found by their control
// numbers, and given the texts of the language and of what the display model holds. The window
// connects them to the model; this only builds and labels them.

#include "app/control_id.h"
#include "app/main_window_layout.h"

#include <QString>

#include <functional>
#include <map>
#include <string>
#include <string_view>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QWidget;

namespace mirvale {

class CMouMseTreeCtrl;
class CTreeCtrlEx;
class DisplayModel;
class TraceAreaWidget;
class ZoomPanelWidget;

class MainWindowControls {
public:
    using TextLookup = std::function<std::string(std::string_view key)>;

    // Every control as a child of `content`, placed by `layout`, set to the model's settings;
    // `english` chooses the language box's entry.
    MainWindowControls(QWidget* content, const MainWindowLayout& layout, DisplayModel& model, bool english);

    QWidget* control(ControlId id) const { return controls_.at(id); }
    QPushButton* button(ControlId id) const;
    QLabel* label(ControlId id) const;
    QComboBox* combo(ControlId id) const;
    QCheckBox* check(ControlId id) const;
    QSlider* slider(ControlId id) const;
    QLineEdit* edit(ControlId id) const;
    TraceAreaWidget* traceArea() const { return traceArea_; }
    ZoomPanelWidget* zoomPanel() const { return zoomPanel_; }
    CMouMseTreeCtrl* explorerTree() const { return explorer_; }
    CTreeCtrlEx* recordsTree() const { return records_; }
    QLabel* pagePosition() const { return pagePosition_; }
    QPushButton* exportButton() const { return exportButton_; }

    // The captions of the language now in use.
    void retext(const TextLookup& text);
    // The information column, the result colours, the page buttons and the page slider as the
    // model holds them; texts fitted to their controls.
    void showModel(const DisplayModel& model, const TextLookup& text);

private:
    void applyResultColours(const DisplayModel& model);

    QWidget* content_;
    std::map<ControlId, QWidget*> controls_;
    TraceAreaWidget* traceArea_ = nullptr;
    ZoomPanelWidget* zoomPanel_ = nullptr;
    CMouMseTreeCtrl* explorer_ = nullptr;
    CTreeCtrlEx* records_ = nullptr;
    QLabel* pagePosition_ = nullptr;
    QPushButton* exportButton_ = nullptr;
};

}  // namespace mirvale
