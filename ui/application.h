#pragma once

#include "core/session.h"

// The desktop program's state: its one session (the login and what the user chose since), which the program's
// start hands to the main window and the main window to its pages. It has no lock: it is written on the
// user-interface thread only; a task works on a copy of it. Only the desktop program has one: nothing below
// ui/ names it.
class CApplication {
public:
    CSession m_session;
};

// The one application object of the desktop program.
extern CApplication theApp;
