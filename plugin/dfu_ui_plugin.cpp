#include "dfu_ui_plugin.h"

#include <QCoreApplication>

#include "ui/main_window.h"

namespace {

CDfuUIPlugin* g_pPluginForTeardown = nullptr;

// The application object runs this as it goes: a window still alive then
// is deleted while Qt can still take it down (the plug-in object itself
// outlives the application until the library is unloaded).
void DeleteWindowBeforeQtGoes()
{
    if (g_pPluginForTeardown != nullptr)
        g_pPluginForTeardown->DestroyPluginWnd(g_pPluginForTeardown->GetPluginWnd());
}

} // namespace

CDfuUIPlugin::CDfuUIPlugin() = default;

CDfuUIPlugin::~CDfuUIPlugin()
{
    if (g_pPluginForTeardown == this)
        g_pPluginForTeardown = nullptr;
    // Only reachable with a live window when the application object still
    // exists (else the post routine above already deleted it).
    if (m_pWnd && QCoreApplication::instance() != nullptr)
        delete m_pWnd.data();
}

int CDfuUIPlugin::GetPluginType() { return 2; }

QString CDfuUIPlugin::GetPluginName() { return QStringLiteral("DFU"); }

QWidget* CDfuUIPlugin::CreatePluginWnd()
{
    if (m_pWnd)
        return m_pWnd.data();
    if (g_pPluginForTeardown == nullptr) {
        g_pPluginForTeardown = this;
        qAddPostRoutine(DeleteWindowBeforeQtGoes);
    }
    // A top-level window of its own until the host adopts it.
    m_pWnd = new velmora::ui::CDfuMainWindow(nullptr);
    m_pWnd->setProperty("pluginObject", QVariant::fromValue(static_cast<void*>(this)));
    return m_pWnd.data();
}

QComboBox* CDfuUIPlugin::GetDeviceListingBox() { return m_pWnd ? m_pWnd->GetDeviceListingBox() : nullptr; }

CUIPlugin* CDfuUIPlugin::DestroyPluginWnd(QWidget* pWnd)
{
    if (pWnd != nullptr && pWnd == m_pWnd.data()) {
        delete m_pWnd.data();
        m_pWnd = nullptr;
    }
    return this;
}

void CDfuUIPlugin::NotifyPluginWnd(std::uint32_t) {}

QWidget* CDfuUIPlugin::GetPluginWnd() { return m_pWnd.data(); }

int CDfuUIPlugin::RegisterDeviceEvents() { return m_pWnd ? m_pWnd->RegisterDeviceEvents() : 0; }
