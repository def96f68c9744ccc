// Log flood: 100,000 lines from 4 worker threads into the running window's
// message log, against the same flood into a plain QPlainTextEdit whose
// appendPlainText runs once per line on the GUI thread. Reports, for each,
// the longest time the GUI thread could not run its timers (the longest
// stall), the lines per second until the last line was on screen, and
// checks that no line was lost or reordered within its thread.
//
// Usage: bench_log_flood [lines-per-thread]   (offscreen unless told otherwise)

#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "plugin/core/dfu_ui_wnd.h"
#include "plugin/ui/form_view.h"
#include "plugin/ui/main_window.h"
#include "plugin/ui/message_log_view.h"
#include "plugin/ui/system_trace_pane.h"

namespace {

constexpr int kThreads = 4;

std::string Line(int nThread, int nLine)
{
    return "Thread " + std::to_string(nThread) + " block " + std::to_string(nLine) +
           ": DFU_Dnload 4096 bytes, status OK, state dfuDNLOAD-IDLE";
}

// The longest gap between ticks of a 1 ms timer on the GUI thread.
class CStallMeter {
public:
    CStallMeter()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 nNow = m_clock.nsecsElapsed();
            m_nLongest = std::max(m_nLongest, nNow - m_nLast);
            m_nLast = nNow;
        });
    }
    void Start()
    {
        m_clock.start();
        m_nLast = 0;
        m_nLongest = 0;
        m_timer.start(1);
    }
    double LongestMs()
    {
        m_timer.stop();
        return static_cast<double>(m_nLongest) / 1e6;
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_nLast = 0;
    qint64 m_nLongest = 0;
};

struct RESULT {
    double dStallMs = 0;
    double dSeconds = 0;
    bool bIntact = false;
};

// Every line present once, and each thread's lines in their order.
bool CheckText(const QString& strText, int nPerThread)
{
    const QStringList lines = strText.split('\n', Qt::SkipEmptyParts);
    std::vector<int> vecNext(kThreads, 0);
    int nCount = 0;
    for (const QString& strLine : lines) {
        if (!strLine.startsWith("Thread "))
            continue;
        const QStringList parts = strLine.split(' ');
        const int nThread = parts.value(1).toInt();
        const int nLine = parts.value(3).chopped(1).toInt();
        if (nThread < 0 || nThread >= kThreads || nLine != vecNext[static_cast<size_t>(nThread)]++ ||
            strLine.toStdString() != Line(nThread, nLine))
            return false;
        ++nCount;
    }
    return nCount == kThreads * nPerThread;
}

RESULT Flood(const std::function<void(int, int)>& fnAppend, const std::function<bool()>& fnAllShown,
             const std::function<QString()>& fnText, int nPerThread)
{
    // Let the window be laid out and painted once before measuring.
    QElapsedTimer warmUp;
    warmUp.start();
    while (warmUp.elapsed() < 300)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    CStallMeter meter;
    QElapsedTimer clock;
    meter.Start();
    clock.start();
    std::vector<std::thread> vecThreads;
    for (int t = 0; t < kThreads; ++t)
        vecThreads.emplace_back([&fnAppend, t, nPerThread] {
            for (int i = 0; i < nPerThread; ++i)
                fnAppend(t, i);
        });
    while (!fnAllShown())
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    RESULT result;
    result.dSeconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    result.dStallMs = meter.LongestMs();
    for (auto& thread : vecThreads)
        thread.join();
    result.bIntact = CheckText(fnText(), nPerThread);
    return result;
}

void Report(const char* pszName, const RESULT& r, int nLines)
{
    std::printf("%-44s longest GUI stall %9.1f ms   %10.0f lines/s   %s\n", pszName, r.dStallMs,
                nLines / r.dSeconds, r.bIntact ? "all lines, in order" : "LINES LOST OR REORDERED");
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", home.filePath("config").toLocal8Bit());
    qputenv("NORVANE_COMMON_APPDATA", home.filePath("appdata").toLocal8Bit());
    qputenv("NORVANE_NONINTERACTIVE", "1");
    QApplication app(argc, argv);
    const int nPerThread = argc > 1 ? std::max(1, std::atoi(argv[1])) : 25000;
    const int nLines = kThreads * nPerThread;
    std::printf("log flood: %d lines from %d threads\n", nLines, kThreads);

    bool bIntact = true;
    {
        velmora::ui::CDfuMainWindow window;
        window.show();
        window.SyncNow();
        auto& hub = window.Hub();
        const RESULT r = Flood([&hub](int t, int i) { hub.AppendLog(Line(t, i)); },
                               [&window, nLines] { return window.Form().SystemTrace()->LineCount() >= nLines; },
                               [&window] { return window.Form().MessageLog()->toPlainText(); }, nPerThread);
        Report("window (queued, batched AppendLog)", r, nLines);
        bIntact &= r.bIntact;
    }
    {
        QPlainTextEdit edit;
        edit.setReadOnly(true);
        edit.resize(800, 200);
        edit.show();
        std::atomic<int> nShown{0};
        const RESULT r = Flood(
            [&edit, &nShown](int t, int i) {
                QMetaObject::invokeMethod(
                    &edit,
                    [&edit, &nShown, strLine = QString::fromStdString(Line(t, i))] {
                        edit.appendPlainText(strLine);
                        ++nShown;
                    },
                    Qt::QueuedConnection);
            },
            [&nShown, nLines] { return nShown.load() >= nLines; }, [&edit] { return edit.toPlainText(); },
            nPerThread);
        Report("plain QPlainTextEdit::appendPlainText per line", r, nLines);
        bIntact &= r.bIntact;
    }
    return bIntact ? 0 : 1;
}
