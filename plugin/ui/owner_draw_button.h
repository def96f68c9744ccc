#pragma once
// The look of the window's push buttons: a 3-D frame in RGB(100,100,100)
// and black around a vertical gradient from RGB(160,160,160) to white, an
// edge that is raised, or sunken while pressed, and the caption centred on
// one line in RGB(20,20,20) on RGB(100,100,255).

#include <QPushButton>

namespace velmora::ui {

class COwnerDrawButton final : public QPushButton {
    Q_OBJECT
public:
    COwnerDrawButton(const QString& strText, QWidget* pParent);

protected:
    void paintEvent(QPaintEvent* pEvent) override;
};

} // namespace velmora::ui
