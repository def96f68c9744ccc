// The Qt window services: boxes from worker threads, the non-interactive
// mode, posted work and the log queue.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QMessageBox>
#include <QThread>

#include <atomic>
#include <future>
#include <thread>

#include "gui_helpers.h"
#include "plugin/ui/qt_window_services.h"

namespace velmora::test {
namespace {

using namespace core;

// Switches the non-interactive mode off for one test.
class CInteractive {
public:
    // The constructor clears the variable so services built during the test are interactive. The
    // destructor sets it back to "1", which is the suite's default: the non-interactive test
    // further down constructs its services with no setup.
    CInteractive() { qunsetenv("NORVANE_NONINTERACTIVE"); }
    ~CInteractive() { qputenv("NORVANE_NONINTERACTIVE", "1"); }
};

TEST(QtWindowServices, BoxFromWorkerBlocksItUntilAnswered)
{
    // This is declared before services, and destruction runs in reverse order, so the services
    // object is destroyed before the variable is set back.
    CInteractive interactive;
    ui::CQtWindowServices services;
    std::atomic<bool> bReturned{false};
    // std::launch::async puts MessageBox on a thread of its own. bReturned shows the test thread
    // the moment the call came back.
    auto answer = std::async(std::launch::async, [&] {
        const auto eAnswer = services.MessageBox("Flash Chip zero requested, continue?", "Error",
                                                 EMsgButtons::YesNo, EMsgIcon::None);
        bReturned = true;
        return eAnswer;
    });
    // The box runs its own event loop on this thread: answer it from there.
    QString strText, strTitle;
    bool bReturnedEarly = true;
    WhenModalOpens<QMessageBox>([&](QMessageBox* pBox) {
        strText = pBox->text();
        strTitle = pBox->windowTitle();
        // The 50 ms delay gives a worker that did not block time to set bReturned before it is
        // read.
        QTimer::singleShot(50, pBox, [&, pBox] {
            bReturnedEarly = bReturned.load();
            pBox->button(QMessageBox::Yes)->click();
        });
    });
    // The wait runs on this thread, so the box's own loop and the WhenModalOpens callback run here
    // too. ASSERT ends the test if the worker never comes back.
    ASSERT_TRUE(ProcessUntil([&] { return bReturned.load(); }));
    EXPECT_EQ(strText, "Flash Chip zero requested, continue?");
    EXPECT_EQ(strTitle, "Error");
    EXPECT_FALSE(bReturnedEarly) << "the worker went on before the box was answered";
    EXPECT_EQ(answer.get(), EMsgAnswer::Yes);
}

TEST(QtWindowServices, ClosingReleasesAWaitingWorkerWithTheDefault)
{
    CInteractive interactive;
    ui::CQtWindowServices services;
    auto answer = std::async(std::launch::async, [&] {
        return services.MessageBox("question", "Error", EMsgButtons::YesNo, EMsgIcon::None);
    });
    // The GUI thread is busy elsewhere (never runs the box): the window closes.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    services.Close();
    // The 5-second bound keeps a worker that Close failed to release from hanging the suite. For
    // YesNo, the answer it gets is No.
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(answer.get(), EMsgAnswer::No);
    // After closing nothing waits at all.
    EXPECT_EQ(services.MessageBox("late", "Error", EMsgButtons::Ok, EMsgIcon::None), EMsgAnswer::Ok);
}

TEST(QtWindowServices, NonInteractiveWritesBoxesAndCancelsFileDialogs)
{
    ui::CQtWindowServices services; // the suite runs non-interactive
    testing::internal::CaptureStderr();
    // Each starting value differs from the one expected: Yes versus No, Cancel versus Ok, and "x"
    // versus no value. The checks below therefore show that each call really assigned its result.
    EMsgAnswer eYesNo = EMsgAnswer::Yes, eOk = EMsgAnswer::Cancel;
    std::optional<std::string> file = "x";
    std::thread([&] {
        eYesNo = services.MessageBox("Erase the serial flash?", "Warning", EMsgButtons::YesNo, EMsgIcon::Warning);
        eOk = services.MessageBox("Update loop Thread Failed", "Error", EMsgButtons::Ok, EMsgIcon::None);
        file = services.FileDialog(FILEDIALOG{});
    }).join();
    const std::string strErr = testing::internal::GetCapturedStderr();
    // Each box becomes one line, "[title] text". The icon is not written, and the file dialog
    // writes nothing.
    EXPECT_EQ(strErr, "[Warning] Erase the serial flash?\n[Error] Update loop Thread Failed\n");
    EXPECT_EQ(eYesNo, EMsgAnswer::No);
    EXPECT_EQ(eOk, EMsgAnswer::Ok);
    EXPECT_FALSE(file.has_value());
}

TEST(QtWindowServices, PostedWorkRunsOnTheGuiThreadInOrder)
{
    ui::CQtWindowServices services;
    std::vector<int> vecOrder;
    // Each task ANDs its own check into this flag, so one task run off the GUI thread keeps it
    // false from then on.
    std::atomic<bool> bOnGui{true};
    QThread* pGui = QThread::currentThread();
    // The worker is joined before any event is processed, so all five tasks are queued before the
    // first one runs.
    std::thread([&] {
        for (int i = 0; i < 5; ++i)
            services.PostToUiThread([&, i] {
                bOnGui = bOnGui && QThread::currentThread() == pGui;
                vecOrder.push_back(i);
            });
    }).join();
    ASSERT_TRUE(ProcessUntil([&] { return vecOrder.size() == 5; }));
    EXPECT_EQ(vecOrder, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_TRUE(bOnGui.load());
}

TEST(QtWindowServices, LogQueueKeepsOrderAcrossClearsAndBatches)
{
    ui::CQtWindowServices services;
    std::vector<std::string> vecShown;
    size_t nBiggestBatch = 0;
    // The first sink receives batches of lines. The second handles a clear, and it replaces
    // everything shown so far with one "<clear>" entry.
    services.SetLogSinks(
        [&](const std::vector<std::string>& vecLines) {
            nBiggestBatch = std::max(nBiggestBatch, vecLines.size());
            vecShown.insert(vecShown.end(), vecLines.begin(), vecLines.end());
        },
        [&] { vecShown.assign(1, "<clear>"); });
    // A line appended before a clear must not reach the view: the expected total below counts only
    // the "<clear>" entry plus the later lines.
    services.AppendLogLine("gone");
    services.ClearLogView();
    // Twice the batch limit plus 7 needs at least three batches. For example, with a limit of 100
    // there are 207 lines, which could arrive as 100, 100 and 7.
    const size_t nMany = ui::CQtWindowServices::kMaxBatch * 2 + 7;
    for (size_t i = 0; i < nMany; ++i)
        services.AppendLogLine(std::to_string(i));
    // The extra 1 is the "<clear>" entry that leads the view.
    ASSERT_TRUE(ProcessUntil([&] { return vecShown.size() == nMany + 1; }));
    EXPECT_EQ(vecShown.front(), "<clear>");
    for (size_t i = 0; i < nMany; ++i)
        ASSERT_EQ(vecShown[i + 1], std::to_string(i));
    EXPECT_LE(nBiggestBatch, ui::CQtWindowServices::kMaxBatch);
}

} // namespace
} // namespace velmora::test
