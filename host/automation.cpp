/*
 * Reads two environment variables once and arms one-shot timers on the frame: one saves a picture
 * and one closes the frame. If neither variable is set, nothing is armed. An exit value that
 * doesn't parse arms no close, and the picture then falls back to a one-second delay.
 */
#include "automation.h"

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QTimer>

#include <cstdio>

#include "main_frame.h"

namespace tessaly {

void ArmAutomation(CMainFrame* pFrame)
{
    bool bOk = false;
    const int nExitAfter = qEnvironmentVariableIntValue("NORVANE_EXIT_AFTER_MS", &bOk);
    const QString strShot = qEnvironmentVariable("NORVANE_SCREENSHOT");
    if (!strShot.isEmpty()) {
        // With both set, the picture is taken half way to the close, so 4000 ms gives 2000 ms. A
        // negative exit value gives 0. Without an exit value, the picture waits 1000 ms.
        const int nShotAfter = bOk ? qMax(0, nExitAfter / 2) : 1000;
        QTimer::singleShot(nShotAfter, pFrame, [pFrame, strShot] {
            QPixmap picture;
            // Under the offscreen platform there is no screen to grab, so the frame renders itself
            // instead.
            if (QGuiApplication::platformName() == "offscreen")
                picture = pFrame->grab();
            else if (QScreen* pScreen = QGuiApplication::primaryScreen())
                picture = pScreen->grabWindow(0);
            if (picture.isNull() || !picture.save(strShot))
                std::fprintf(stderr, "could not write %s\n", qPrintable(strShot));
        });
    }
    if (bOk)
        QTimer::singleShot(nExitAfter, pFrame, [pFrame] { pFrame->close(); });
}

} // namespace tessaly
