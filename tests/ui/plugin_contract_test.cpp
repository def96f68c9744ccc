// The plug-in library as a host sees it: loaded by path, driven only through
// GetUIPluginHandle and the virtual operations of CUIPlugin.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QWidget>

#include <cstdint>
#include <cstring>
#include <dlfcn.h>

#include "plugin/ui_plugin.h"

namespace velmora::test {
namespace {

CUIPlugin* LoadPlugin()
{
    void* hLibrary = ::dlopen(VELMORA_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(hLibrary, nullptr) << ::dlerror();
    if (hLibrary == nullptr)
        return nullptr;
    auto pfnGet = reinterpret_cast<PFN_GETUIPLUGINHANDLE>(::dlsym(hLibrary, "GetUIPluginHandle"));
    EXPECT_NE(pfnGet, nullptr) << "the factory must be exported under its plain name";
    return pfnGet ? pfnGet(nullptr) : nullptr;
}

#if defined(__x86_64__)
// The table slot of a virtual member function (Itanium C++ ABI: the member
// pointer holds 1 + the byte offset into the table).
template <typename F> std::ptrdiff_t Slot(F pfn)
{
    struct {
        std::uintptr_t ptr;
        std::ptrdiff_t adj;
    } rep;
    static_assert(sizeof(pfn) == sizeof(rep));
    std::memcpy(&rep, &pfn, sizeof rep);
    EXPECT_EQ(rep.ptr % 2, 1u) << "not a virtual function";
    return static_cast<std::ptrdiff_t>((rep.ptr - 1) / sizeof(void*));
}

TEST(PluginContract, VirtualOperationsKeepTheirSlots)
{
    // The destructor's two entries (complete, deleting) come first.
    EXPECT_EQ(Slot(&CUIPlugin::Init), 2);
    EXPECT_EQ(Slot(&CUIPlugin::GetPluginType), 3);
    EXPECT_EQ(Slot(&CUIPlugin::GetPluginName), 4);
    EXPECT_EQ(Slot(&CUIPlugin::GetBitmap), 5);
    EXPECT_EQ(Slot(&CUIPlugin::CreatePluginWnd), 6);
    EXPECT_EQ(Slot(&CUIPlugin::GetDeviceListingBox), 7);
    EXPECT_EQ(Slot(&CUIPlugin::DestroyPluginWnd), 8);
    EXPECT_EQ(Slot(&CUIPlugin::NotifyPluginWnd), 9);
    EXPECT_EQ(Slot(&CUIPlugin::GetPluginWnd), 10);
    EXPECT_EQ(Slot(&CUIPlugin::RegisterDeviceEvents), 11);
}
#endif

// One plug-in object per process: the cases run in order on it.
TEST(PluginContract, LifeOfThePluginWindow)
{
    qputenv("NORVANE_SIMULATE", "pid=0x0204,bcd=2,iface=NORVANE DFU v10");
    CUIPlugin* pPlugin = LoadPlugin();
    ASSERT_NE(pPlugin, nullptr);
    EXPECT_EQ(LoadPlugin(), pPlugin) << "every call returns the one object";

    EXPECT_EQ(pPlugin->GetPluginType(), 2);
    EXPECT_EQ(pPlugin->GetPluginName(), "DFU");
    EXPECT_NE(&pPlugin->GetBitmap(1), &pPlugin->GetBitmap(0));
    EXPECT_EQ(&pPlugin->GetBitmap(7), &pPlugin->GetBitmap(1));
    EXPECT_TRUE(pPlugin->GetBitmap(1).isNull()); // the library holds neither bitmap
    EXPECT_TRUE(pPlugin->GetBitmap(0).isNull());
    pPlugin->NotifyPluginWnd(0x1234);

    EXPECT_EQ(pPlugin->GetPluginWnd(), nullptr);
    EXPECT_EQ(pPlugin->GetDeviceListingBox(), nullptr);
    EXPECT_EQ(pPlugin->DestroyPluginWnd(nullptr), pPlugin);

    QWidget* pWnd = pPlugin->CreatePluginWnd();
    ASSERT_NE(pWnd, nullptr);
    EXPECT_TRUE(pWnd->isWindow()) << "a top-level window until the host adopts it";
    EXPECT_FALSE(pWnd->isVisible());
    EXPECT_EQ(pPlugin->CreatePluginWnd(), pWnd);
    EXPECT_EQ(pPlugin->GetPluginWnd(), pWnd);

    QComboBox* pCombo = pPlugin->GetDeviceListingBox();
    ASSERT_NE(pCombo, nullptr);
    EXPECT_EQ(pCombo->property("controlId").toInt(), 8000);
    EXPECT_TRUE(pWnd->isAncestorOf(pCombo));
    EXPECT_EQ(pPlugin->RegisterDeviceEvents(), 1);

    QWidget other;
    EXPECT_EQ(pPlugin->DestroyPluginWnd(&other), pPlugin);
    EXPECT_EQ(pPlugin->GetPluginWnd(), pWnd) << "another window changes nothing";

    EXPECT_EQ(pPlugin->DestroyPluginWnd(pWnd), pPlugin);
    EXPECT_EQ(pPlugin->GetPluginWnd(), nullptr);
    QWidget* pNew = pPlugin->CreatePluginWnd();
    ASSERT_NE(pNew, nullptr);
    EXPECT_EQ(pPlugin->GetPluginWnd(), pNew);

    // A host frame that goes takes the window with it; the plug-in notices.
    {
        QWidget frame;
        pNew->setParent(&frame);
    }
    EXPECT_EQ(pPlugin->GetPluginWnd(), nullptr);
    EXPECT_EQ(pPlugin->GetDeviceListingBox(), nullptr);
    // A last window is left for the library's own teardown at exit.
    ASSERT_NE(pPlugin->CreatePluginWnd(), nullptr);
    qunsetenv("NORVANE_SIMULATE");
}

} // namespace
} // namespace velmora::test
