#pragma once
// The contract between the host and a plug-in library. A host compiled
// against this header calls the virtual operations by their slot in the
// table of virtual functions, so their order and signatures never change:
//   0 destructor, 1 Init, 2 GetPluginType, 3 GetPluginName, 4 GetBitmap,
//   5 CreatePluginWnd, 6 GetDeviceListingBox, 7 DestroyPluginWnd,
//   8 NotifyPluginWnd, 9 GetPluginWnd, 10 RegisterDeviceEvents.
// (Where the C++ ABI gives a virtual destructor two entries, as the Itanium
// ABI of Linux does, slot 0 spans both and the others follow in this order.)
// Qt types stand in for the framework's: QWidget* for a window, QPixmap for
// a bitmap, QComboBox* for a combo box, QString for a string.

#include <QPixmap>
#include <QString>

#include <cstdint>

class QComboBox;
class QWidget;

#if defined(_WIN32)
#  if defined(VELMORA_BUILDING_PLUGIN)
#    define VELMORA_PLUGIN_API __declspec(dllexport)
#  else
#    define VELMORA_PLUGIN_API __declspec(dllimport)
#  endif
#else
#  define VELMORA_PLUGIN_API __attribute__((visibility("default")))
#endif

class VELMORA_PLUGIN_API CUIPlugin {
public:
    CUIPlugin();
    virtual ~CUIPlugin();

    // Stores the module and the parent window and loads the bitmaps named
    // "IDB_PLUGIN" and "IDB_PLUGIN_SMALL"; a name that is not found leaves
    // its bitmap empty. Returns non-zero.
    virtual int Init(void* hModule, QWidget* pParent);
    virtual int GetPluginType() = 0;
    virtual QString GetPluginName() = 0;
    // Non-zero: the large bitmap; zero: the small one.
    virtual QPixmap& GetBitmap(int nSelector);
    virtual QWidget* CreatePluginWnd();
    virtual QComboBox* GetDeviceListingBox();
    virtual CUIPlugin* DestroyPluginWnd(QWidget* pWnd) = 0;
    virtual void NotifyPluginWnd(std::uint32_t dwArgument) = 0;
    virtual QWidget* GetPluginWnd() = 0;
    virtual int RegisterDeviceEvents() = 0;

protected:
    void* m_hModule = nullptr;
    QPixmap m_bmpLarge;
    QPixmap m_bmpSmall;
    QWidget* m_pParent = nullptr;
};

// The factory every plug-in library exports under this undecorated name:
// runs Init on the library's one plug-in object and returns it.
extern "C" VELMORA_PLUGIN_API CUIPlugin* GetUIPluginHandle(QWidget* pParent);
using PFN_GETUIPLUGINHANDLE = CUIPlugin* (*)(QWidget* pParent);
