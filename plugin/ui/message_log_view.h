#pragma once
// The read-only message log at the bottom of the main window: a monospace
// face (Courier where the machine has it), lines appended at the end, each
// followed by a line end, and a single space left by a clear.

#include <QPlainTextEdit>

#include <string>
#include <vector>

namespace velmora::ui {

class CMessageLogView final : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit CMessageLogView(QWidget* pParent);

    // One batch of whole lines, in order (GUI thread).
    void AppendLines(const std::vector<std::string>& vecLines);
    void ClearLog();
};

} // namespace velmora::ui
