/*
 * Keeps the host's profile in QSettings under the organisation and application named in the
 * header, while the folders come from CPosixPlatform. Each call opens its own QSettings object.
 */
#include "qt_platform.h"

#include <QSettings>
#include <QString>

namespace velmora::platform {

namespace {

QString Key(std::string_view strSection, std::string_view strEntry)
{
    // QSettings reads '/' as a group separator, so the section becomes a group holding the entry.
    return QString::fromLocal8Bit(strSection.data(), static_cast<qsizetype>(strSection.size())) + '/' +
           QString::fromLocal8Bit(strEntry.data(), static_cast<qsizetype>(strEntry.size()));
}

} // namespace

std::string CQtPlatform::GetProfileString(std::string_view strSection, std::string_view strEntry,
                                          std::string_view strDefault) const
{
    QSettings settings(kProfileOrganisation, kProfileApplication);
    const QVariant value = settings.value(Key(strSection, strEntry));
    // A missing key gives an invalid value, hence the default.
    if (!value.isValid())
        return std::string(strDefault);
    return value.toString().toLocal8Bit().toStdString();
}

bool CQtPlatform::WriteProfileString(std::string_view strSection, std::string_view strEntry,
                                     std::string_view strValue)
{
    QSettings settings(kProfileOrganisation, kProfileApplication);
    settings.setValue(Key(strSection, strEntry),
                      QString::fromLocal8Bit(strValue.data(), static_cast<qsizetype>(strValue.size())));
    // sync writes at once, so status reflects this write's outcome for the caller.
    settings.sync();
    return settings.status() == QSettings::NoError;
}

} // namespace velmora::platform
