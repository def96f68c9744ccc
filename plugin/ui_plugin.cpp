#include "ui_plugin.h"

#include <QFile>

namespace {

// A bitmap resource of the library by name; empty when there is none.
QPixmap LoadNamedBitmap(const char* pszName)
{
    const QString strPath = QString(":/") + pszName;
    return QFile::exists(strPath) ? QPixmap(strPath) : QPixmap();
}

} // namespace

CUIPlugin::CUIPlugin() = default;

CUIPlugin::~CUIPlugin() = default; // the bitmaps go with their members

int CUIPlugin::Init(void* hModule, QWidget* pParent)
{
    m_hModule = hModule;
    m_bmpLarge = LoadNamedBitmap("IDB_PLUGIN");
    m_bmpSmall = LoadNamedBitmap("IDB_PLUGIN_SMALL");
    m_pParent = pParent;
    return 1;
}

QPixmap& CUIPlugin::GetBitmap(int nSelector) { return nSelector != 0 ? m_bmpLarge : m_bmpSmall; }

QWidget* CUIPlugin::CreatePluginWnd() { return nullptr; }

QComboBox* CUIPlugin::GetDeviceListingBox() { return nullptr; }
