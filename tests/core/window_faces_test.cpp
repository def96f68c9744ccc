#include <gtest/gtest.h>

#include "support/test_window.h"

namespace velmora::test {
namespace {

using namespace core;

TEST(WindowFaces, StartShowsBasicFaceAndOptionsHoldsOnlyAdvanced)
{
    CTestWindow window;
    auto& form = window.Wnd().Form();
    for (int nId : {IDC_SELECT_FIRMWARE, IDC_FILE_LABEL, IDC_FULL_UPGRADE, IDC_RECOMMENDED, IDC_APPLICATION_ONLY,
                    IDC_DEVICE_LIST})
        EXPECT_TRUE(form.IsVisible(nId)) << nId;
    for (int nId : {IDC_DETACH, IDC_GET_STATE, IDC_DOWNLOAD, IDC_UPLOAD, IDC_CLEAR_WINDOW, IDC_DEVICE_COMBO})
        EXPECT_FALSE(form.IsVisible(nId)) << nId;
    EXPECT_EQ(form.GetText(IDC_FILE_LABEL), "No Firmware File Selected");
    const int nOptions = form.FindTopMenu("Options");
    ASSERT_GE(nOptions, 0);
    const auto menu = form.GetMenu();
    ASSERT_EQ(menu[static_cast<size_t>(nOptions)].vecItems.size(), 1u);
    EXPECT_EQ(menu[static_cast<size_t>(nOptions)].vecItems[0].strText, "Advanced");
}

} // namespace
} // namespace velmora::test
