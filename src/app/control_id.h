#pragma once
// The main window's controls. The numbers are the dialog's own control numbers; each control's
// object name is "c" and its number (c1027 is the Open button), by which tests find it.

namespace mirvale {

enum class ControlId : int {
    // The drawing areas and the file trees.
    ZoomPanel = 1001,     // the beat panel beside the traces
    TraceArea = 1002,
    ExplorerTree = 1025,  // folders and drives; widens while the mouse rests on it
    RecordsTree = 1022,   // the recordings of the folder chosen
    // The sliders.
    PageSlider = 1030,
    TraceOffset = 1017,  // moves the traces up and down
    PanelOffset = 1049,  // moves the beat panel up and down
    // The bottom row of command buttons and drop-downs.
    OpenButton = 1027,
    PreviousPage = 1013,
    NextPage = 1007,
    PngButton = 1181,
    PrintButton = 1009,
    LanguageBox = 1034,
    GainLabel = 1010,
    GainBox = 1014,
    SpeedLabel = 1011,
    SpeedBox = 1015,
    PreviousMark = 1028,
    NextMark = 1029,
    SettingsButton = 1166,  // hidden
    LoginButton = 1054,     // the telemedicine login
    ExportButton = 1191,    // the export to EDF+/BDF+, after the row
    OverviewButton = 1190,  // the record overview, after the page position
    // The information column.
    UserNameLabel = 1019,
    UserName = 1018,
    HelpLabel = 1053,
    RecordDateTime = 1036,
    Total = 1037,
    CurrentDisplay = 1044,
    HeartRate = 1042,
    PowerLineFilter = 1045,  // the mains filter's check box
    MainsButton = 1165,      // 50 Hz or 60 Hz
    PowerLineLabel = 1167,
    Lead = 1041,
    SampleRate = 1039,
    Mark = 1040,
    Invert = 1021,
    FilterBand = 1048,
    Result = 1047,
    TemplateMatch = 1184,  // the beat's correlation with the stored template
    RhythmVerdict = 1168,
    Advice = 1183,
    ResultWarning = 1052,
    // The remark row.
    RemarkLabel = 1185,
    SavedRemark = 1186,
    RemarkEdit = 1142,
    RemarkTick = 1187,
};

constexpr int controlNumber(ControlId id)
{
    return static_cast<int>(id);
}

}  // namespace mirvale
