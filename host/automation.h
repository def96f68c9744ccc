#pragma once
// Hooks for smoke tests and pictures, off unless their variable is set:
//  NORVANE_SCREENSHOT=file.png   grab the screen (the frame where there is
//                                no real screen) into the file;
//  NORVANE_EXIT_AFTER_MS=n       close the frame after n ms, as a user would.

namespace tessaly {

class CMainFrame;

void ArmAutomation(CMainFrame* pFrame);

} // namespace tessaly
