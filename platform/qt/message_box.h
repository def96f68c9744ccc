#pragma once
// Message boxes of the Qt front ends (host and plug-in). With
// NORVANE_NONINTERACTIVE=1 no box is shown: each is written to standard
// error as "[Caption] text" and answered with its default (OK; No for a
// Yes/No question), so automation and smoke tests never hang on a box;
// NORVANE_NONINTERACTIVE=yes does the same but answers Yes (demonstrations).

#include <string_view>

class QWidget;

namespace velmora::platform {

enum class EBoxButtons { Ok, YesNo, YesNoDefaultNo };
enum class EBoxIcon { None, Stop, Warning, Information, Question };
enum class EBoxAnswer { Ok, Yes, No };

bool IsNonInteractive();

// Must run on the GUI thread.
EBoxAnswer ShowMessageBox(QWidget* pParent, std::string_view strText, std::string_view strCaption,
                          EBoxButtons eButtons, EBoxIcon eIcon);

} // namespace velmora::platform
