#pragma once
// CMainFrame: the host's fixed-size frame titled "Norvane RUV Irezedorar
// V2.3.1", without menu, maximise box or sizing border, with a status bar
// of four panes ("Ready", CAP, NUM, SCRL). The plug-in window becomes its
// content.

#include <QMainWindow>

namespace tessaly {

inline constexpr const char* kFrameTitle = "Norvane RUV Irezedorar V2.3.1";
inline constexpr QPoint kFramePosition{300, 100};

class CMainFrame final : public QMainWindow {
    Q_OBJECT
public:
    CMainFrame();

    // Adopts the plug-in window as the frame's content and takes its size
    // at screen position (300, 100) (see the comment in the source).
    void EmbedPluginWindow(QWidget* pPluginWnd);

    // Pixels of the plug-in window's bottom edge that the frame leaves
    // outside its content, where the form keeps controls nobody uses.
    static constexpr int kHiddenBottom = 8;
};

} // namespace tessaly
