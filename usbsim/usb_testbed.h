#pragma once
// CUsbTestbed: the umockdev test bed that stands for this machine's sysfs,
// udev database and /dev while velmora-usbsim runs. Programs started with the
// preload library and UMOCKDEV_DIR pointing at its folder see only what was
// added here; their ioctls on a device node reach the handler attached to it.
//
// Creating the test bed sets UMOCKDEV_DIR in this process's environment, so
// children inherit it. Its folder lives under $TMPDIR and is removed when the
// test bed goes.

#include <glib-object.h>

#include <memory>
#include <string>

typedef struct _UMockdevTestbed UMockdevTestbed;
typedef struct _UMockdevIoctlBase UMockdevIoctlBase;

namespace velmora::usbsim {

// Releases one GObject reference.
struct CGObjectUnref {
    void operator()(gpointer p) const
    {
        if (p != nullptr)
            g_object_unref(p);
    }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, CGObjectUnref>;

class CUsbTestbed {
public:
    CUsbTestbed();
    ~CUsbTestbed();
    CUsbTestbed(const CUsbTestbed&) = delete;
    CUsbTestbed& operator=(const CUsbTestbed&) = delete;

    bool IsValid() const { return m_pTestbed != nullptr; }
    std::string RootDir() const;

    // Routes the ioctls of strDevNode ("/dev/bus/usb/001/002") to pHandler.
    // Done before the device is added, so the node answers by the time the
    // add event is seen.
    bool AttachIoctl(const std::string& strDevNode, UMockdevIoctlBase* pHandler, std::string& strError);
    // Stops accepting new opens of the node; open ones keep their handler.
    void DetachIoctl(const std::string& strDevNode);

    // Adds a device from an umockdev record (P:, N:, E:, A:, H: lines). The
    // add uevent goes out once the device is complete.
    bool AddDevice(const std::string& strRecord, std::string& strError);
    // Sends a uevent ("add", "remove", "change") for a device that is in the
    // test bed; the message carries what its sysfs entry says now.
    void Uevent(const std::string& strSysPath, const char* pszAction);
    // Removes the device's sysfs folder and node. No uevent goes out: send
    // "remove" first, while the device can still be read.
    void RemoveDevice(const std::string& strSysPath);

private:
    GObjectPtr<UMockdevTestbed> m_pTestbed;
};

} // namespace velmora::usbsim
