/*
 * Builds a device-object name; the instance is masked to 0-7, so 9 gives '1'.
 */
#include "spc_paths.h"

namespace velmora::spc {

std::string MakeSpcPath(char cForm, int nInstance)
{
    std::string strPath(kSpcPathPrefix);
    strPath += cForm;
    strPath += static_cast<char>('0' + (nInstance & 7));
    return strPath;
}

} // namespace velmora::spc
