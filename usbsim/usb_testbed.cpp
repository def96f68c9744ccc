/*
 * Wraps a umockdev testbed: the constructor creates it, and each method forwards to one
 * umockdev_testbed call, turning a GError out-parameter into a message for the caller or freeing
 * it unread.
 */
#include "usb_testbed.h"

#include <umockdev.h>

namespace velmora::usbsim {

namespace {

// Takes ownership of the error, frees it and returns its message, or a fallback when there is
// none.
std::string TakeError(GError* pError)
{
    std::string strMessage = pError != nullptr && pError->message != nullptr ? pError->message : "unknown error";
    if (pError != nullptr)
        g_error_free(pError);
    return strMessage;
}

// Copies a GLib-allocated string and frees it; null gives an empty string.
std::string TakeString(gchar* psz)
{
    std::string str = psz != nullptr ? psz : "";
    g_free(psz);
    return str;
}

} // namespace

CUsbTestbed::CUsbTestbed() : m_pTestbed(umockdev_testbed_new()) {}

CUsbTestbed::~CUsbTestbed() = default;

std::string CUsbTestbed::RootDir() const
{
    // Empty when creating the testbed returned null.
    return m_pTestbed ? TakeString(umockdev_testbed_get_root_dir(m_pTestbed.get())) : std::string();
}

bool CUsbTestbed::AttachIoctl(const std::string& strDevNode, UMockdevIoctlBase* pHandler, std::string& strError)
{
    GError* pError = nullptr;
    if (umockdev_testbed_attach_ioctl(m_pTestbed.get(), strDevNode.c_str(), pHandler, &pError))
        return true;
    strError = TakeError(pError);
    return false;
}

void CUsbTestbed::DetachIoctl(const std::string& strDevNode)
{
    GError* pError = nullptr;
    // A failed detach is ignored; its error is freed all the same.
    if (!umockdev_testbed_detach_ioctl(m_pTestbed.get(), strDevNode.c_str(), &pError))
        TakeError(pError);
}

bool CUsbTestbed::AddDevice(const std::string& strRecord, std::string& strError)
{
    GError* pError = nullptr;
    if (umockdev_testbed_add_from_string(m_pTestbed.get(), strRecord.c_str(), &pError))
        return true;
    strError = TakeError(pError);
    return false;
}

void CUsbTestbed::Uevent(const std::string& strSysPath, const char* pszAction)
{
    umockdev_testbed_uevent(m_pTestbed.get(), strSysPath.c_str(), pszAction);
}

void CUsbTestbed::RemoveDevice(const std::string& strSysPath)
{
    umockdev_testbed_remove_device(m_pTestbed.get(), strSysPath.c_str());
}

} // namespace velmora::usbsim
