#pragma once
// One copy of the application per user session: the GTK application is
// registered under the application identifier on the session bus before the
// core opens the database. A second start finds the first one registered,
// asks it to activate (it shows its window) and ends without a core of its
// own. Without a session bus every start passes here; the lock on the data
// folder, taken next, stops a second copy then. Main thread.

#include "shell/gobject_ptr.hpp"

#include <gtk/gtk.h>

#include <string>

namespace zornes::shell {

/// The registered application of this start, or an empty holder when another
/// copy is running and was asked to show its window (this start should end).
GObjectPtr<GtkApplication> claim_application(const std::string& identifier);

} // namespace zornes::shell
