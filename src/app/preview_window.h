#pragma once
// A plain window that shows the first page of a record on chart paper, with the record's
// path in the caption: what the program shows until the full main window takes its place.

#include <QWidget>

#include <cstdint>
#include <vector>

namespace mirvale {

class EcgRecord;

class PreviewWindow : public QWidget {
public:
    PreviewWindow(const EcgRecord& record, const QString& versionText);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<std::int32_t> samples_;  // the first page: 4 rows of 8 s at 25 mm/s
    int sampleRate_ = 0;
};

}  // namespace mirvale
