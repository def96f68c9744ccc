/*
 * Shows a Qt message box. In a non-interactive run it writes the message to standard error instead
 * and returns the answer the box would have by default. The environment variable is read afresh on
 * each call. Text and caption arrive in the local 8-bit encoding.
 */
#include "message_box.h"

#include <QMessageBox>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace velmora::platform {

namespace {

QString FromLocal(std::string_view str)
{
    return QString::fromLocal8Bit(str.data(), static_cast<qsizetype>(str.size()));
}

QMessageBox::Icon ToQt(EBoxIcon eIcon)
{
    switch (eIcon) {
    case EBoxIcon::Stop: return QMessageBox::Critical;
    case EBoxIcon::Warning: return QMessageBox::Warning;
    case EBoxIcon::Information: return QMessageBox::Information;
    case EBoxIcon::Question: return QMessageBox::Question;
    case EBoxIcon::None: break;
    }
    return QMessageBox::NoIcon;
}

} // namespace

bool IsNonInteractive()
{
    const char* psz = std::getenv("NORVANE_NONINTERACTIVE");
    return psz != nullptr && (std::string_view(psz) == "1" || std::string_view(psz) == "yes");
}

namespace {

// "yes": a demonstration or a screenshot run that says Yes to every question.
bool AnswersYes()
{
    const char* psz = std::getenv("NORVANE_NONINTERACTIVE");
    return psz != nullptr && std::string_view(psz) == "yes";
}

} // namespace

EBoxAnswer ShowMessageBox(QWidget* pParent, std::string_view strText, std::string_view strCaption,
                          EBoxButtons eButtons, EBoxIcon eIcon)
{
    // This is worked out before the check. Ok buttons give Ok. Both Yes/No kinds give Yes under
    // "yes" and No otherwise, so YesNo and YesNoDefaultNo answer alike when no box is shown.
    const EBoxAnswer eDefault =
        eButtons != EBoxButtons::Ok ? (AnswersYes() ? EBoxAnswer::Yes : EBoxAnswer::No) : EBoxAnswer::Ok;
    if (IsNonInteractive()) {
        std::string strLine = "[" + std::string(strCaption) + "] " + std::string(strText) + "\n";
        std::fwrite(strLine.data(), 1, strLine.size(), stderr);
        std::fflush(stderr);
        return eDefault;
    }
    QMessageBox box(ToQt(eIcon), FromLocal(strCaption), FromLocal(strText),
                    eButtons != EBoxButtons::Ok ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok, pParent);
    // Only this kind makes No the default and the answer to Escape. Plain YesNo keeps Qt's own
    // choice.
    if (eButtons == EBoxButtons::YesNoDefaultNo) {
        box.setDefaultButton(QMessageBox::No);
        box.setEscapeButton(QMessageBox::No);
    }
    const int nResult = box.exec();
    // With only an OK button, any way of closing the box counts as Ok.
    if (eButtons == EBoxButtons::Ok)
        return EBoxAnswer::Ok;
    // Any close other than Yes, Escape included, answers No.
    return nResult == QMessageBox::Yes ? EBoxAnswer::Yes : EBoxAnswer::No;
}

} // namespace velmora::platform
