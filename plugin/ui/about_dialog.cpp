/*
 * Builds the fixed-size About dialog, laid out in dialog units. It holds a title line, a version
 * label that is created but hidden, a notice line, and a default OK button that accepts the
 * dialog.
 */
#include "about_dialog.h"

#include <QLabel>
#include <QPushButton>

#include "dialog_units.h"

namespace velmora::ui {

CAboutDlg::CAboutDlg(QWidget* pParent) : QDialog(pParent)
{
    setObjectName("AboutDialog10054");
    setWindowTitle("About DFU PLUG-IN");
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setFont(DialogFont());
    setFixedSize(DluToPixelsX(235), DluToPixelsY(62));
    auto* pTitle = new QLabel("Tessaly (Norvane Global Device Firmware Upgrade ) version 2.3.0", this);
    pTitle->setGeometry(DluRect(10, 10, 218, 8));
    auto* pVersion = new QLabel("Version 2.3.0", this);
    pVersion->setGeometry(DluRect(10, 20, 119, 8));
    pVersion->hide();
    auto* pNotice = new QLabel("Copyright (C) Norvane Global. All rights reserved.", this);
    pNotice->setGeometry(DluRect(10, 26, 218, 8));
    auto* pOk = new QPushButton("OK", this);
    pOk->setGeometry(DluRect(178, 42, 50, 14));
    // As the default button, OK is also pressed by Enter, so both close the dialog with accept.
    pOk->setDefault(true);
    connect(pOk, &QPushButton::clicked, this, &QDialog::accept);
}

} // namespace velmora::ui
