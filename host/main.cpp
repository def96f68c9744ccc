// Tessaly: the host of the Norvane firmware downloader.

#include <QApplication>
#include <QIcon>

#include <cstdio>
#include <cstring>

#include "automation.h"
#include "main_frame.h"
#include "ostrada_app.h"
#include "platform/qt/qt_platform.h"

int main(int argc, char** argv)
{
    // Answered before any window system is asked for: a package check or a
    // script may have no display.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("%s (Norvane firmware downloader) %s\n", tessaly::kAppTitle, VELMORA_VERSION);
        return 0;
    }
    QApplication app(argc, argv);
    // The profile of the application lives under this organisation and name.
    QCoreApplication::setOrganizationName(velmora::platform::kProfileOrganisation);
    QCoreApplication::setApplicationName(tessaly::kAppTitle);
    // The window class (X11: "Tessaly", the desktop entry's StartupWMClass)
    // and the desktop entry's name tie the window to its launcher in a dock.
    QGuiApplication::setDesktopFileName("norvane-downloader");
    QIcon icon;
    icon.addFile(":/icons/norvane-downloader-48.png", QSize(48, 48));
    icon.addFile(":/icons/norvane-downloader-256.png", QSize(256, 256));
    QApplication::setWindowIcon(icon);

    tessaly::COstradaApp ostrada;
    if (!ostrada.InitInstance())
        return 1;
    tessaly::ArmAutomation(ostrada.MainFrame());
    return app.exec();
}
