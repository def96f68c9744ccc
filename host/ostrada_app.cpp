/*
 * Starts the host in a fixed order: the single-instance lock, then the frame, then the plug-in. A
 * failed lock ends start-up before any frame exists. A missing plug-in only shows a message, and
 * start-up still succeeds with the bare frame.
 */
#include "ostrada_app.h"

#include <QDir>
#include <QLibrary>

#include "main_frame.h"
#include "platform/qt/message_box.h"
#include "plugin/ui_plugin.h"

namespace tessaly {

namespace {

void HostMessage(const char* pszText)
{
    velmora::platform::ShowMessageBox(nullptr, pszText, kAppTitle, velmora::platform::EBoxButtons::Ok,
                                      velmora::platform::EBoxIcon::None);
}

} // namespace

COstradaApp::COstradaApp() : m_instance(kMutexName) {}

COstradaApp::~COstradaApp() = default;

bool COstradaApp::InitInstance()
{
    // Only Acquired lets start-up go on; both other results show their message and return false.
    switch (m_instance.Acquire()) {
    case velmora::platform::EInstanceResult::Acquired:
        break;
    case velmora::platform::EInstanceResult::AlreadyRunning:
        HostMessage("Another Norvane RUV Irezedorar instance is already running.");
        return false;
    case velmora::platform::EInstanceResult::Failed:
        HostMessage("Norvane RUV Irezedorar - Failed to create mutex.");
        return false;
    }
    // The frame must exist before the plug-in is looked up, because it is passed as the plug-in's
    // parent.
    m_pMainFrame = std::make_unique<CMainFrame>();
    m_pMainFrame->show();
    LoadPlugin();
    // The command line is ignored: no document is ever opened.
    return true;
}

CUIPlugin* FindPluginInCurrentFolder(QWidget* pParent)
{
    const QDir current = QDir::current();
    CUIPlugin* pPlugin = nullptr;
    // The filter is kPluginFile itself, with no wildcard, matched case-sensitively, so at most one
    // file is found.
    for (const QString& strName :
         current.entryList(QStringList{kPluginFile}, QDir::Files | QDir::CaseSensitive | QDir::Readable)) {
        // The library stays loaded until the process ends: QLibrary does not
        // unload it when the object goes.
        QLibrary library(current.absoluteFilePath(strName));
        if (!library.load())
            continue;
        auto pfnGet = reinterpret_cast<PFN_GETUIPLUGINHANDLE>(library.resolve("GetUIPluginHandle"));
        if (pfnGet == nullptr)
            continue;
        pPlugin = pfnGet(pParent);
        if (pPlugin != nullptr)
            pPlugin->GetPluginType();
    }
    return pPlugin;
}

void COstradaApp::LoadPlugin()
{
    CUIPlugin* pPlugin = FindPluginInCurrentFolder(m_pMainFrame.get());
    if (pPlugin == nullptr) {
        HostMessage("Cannot locate required plugin");
        return;
    }
    QWidget* pWnd = pPlugin->CreatePluginWnd();
    // A plug-in that creates no window leaves the frame at its initial size, with no message.
    if (pWnd != nullptr)
        m_pMainFrame->EmbedPluginWindow(pWnd);
}

} // namespace tessaly
