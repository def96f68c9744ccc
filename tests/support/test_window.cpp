/*
 * CTempFolder names a folder from the process id, a per-process counter and a random number, and
 * removes it with its contents at the end, ignoring errors. CTestWindow points
 * NORVANE_COMMON_APPDATA at such a folder and builds the window over recording services and the
 * given or empty transport and SPC driver. It shuts the window down and stops the services' loop
 * before the window is destroyed.
 */
#include "test_window.h"

#include <atomic>
#include <cstdlib>
#include <random>
#include <unistd.h>

namespace velmora::test {

CTempFolder::CTempFolder()
{
    static std::atomic<int> nCounter{0};
    std::random_device rd;
    m_path = std::filesystem::temp_directory_path() /
             ("velmora-test-" + std::to_string(::getpid()) + "-" + std::to_string(nCounter++) + "-" +
              std::to_string(rd()));
    std::filesystem::create_directories(m_path);
}

CTempFolder::~CTempFolder()
{
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

CTestWindow::CTestWindow(TESTWINDOWOPTIONS options)
{
    // The working folder's parents exist, as an installation would have them.
    ::setenv("NORVANE_COMMON_APPDATA", m_appData.Str().c_str(), 1);
    std::filesystem::create_directories(m_appData.Path() / "Norvane");
    core::WINDOWCONTEXT context{m_services, m_platform, core::CClock(options.dTimeScale),
                                options.pTransport ? *options.pTransport : m_emptyTransport,
                                options.pSpcDriver ? *options.pSpcDriver : m_noSpc};
    m_pWnd = std::make_unique<core::CDfuUIWnd>(context);
    if (options.bInit)
        m_pWnd->OnInitDialog();
}

CTestWindow::~CTestWindow()
{
    m_pWnd->Shutdown();
    m_services.StopLoop();
    m_pWnd.reset();
}

} // namespace velmora::test
