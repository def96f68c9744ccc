// Tessaly: the host of the Norvane firmware downloader.

#include <QApplication>

#include "automation.h"
#include "main_frame.h"
#include "ostrada_app.h"
#include "platform/qt/qt_platform.h"

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // The profile of the application lives under this organisation and name.
    QCoreApplication::setOrganizationName(velmora::platform::kProfileOrganisation);
    QCoreApplication::setApplicationName(tessaly::kAppTitle);

    tessaly::COstradaApp ostrada;
    if (!ostrada.InitInstance())
        return 1;
    tessaly::ArmAutomation(ostrada.MainFrame());
    return app.exec();
}
