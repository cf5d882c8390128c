// The settings the program gives itself and its WebKit processes through the environment,
// where neither GTK nor WebKit has an API for them; whatever it opens for the user gets the
// user's environment as it was.
#pragma once

#include <gio/gio.h>

namespace tessary::desktop {

// Sets each of the program's variables that the user has not set, and leaves the program's own
// EGL without drivers while it draws nothing with GL. Call before GTK or WebKit start, while
// the process still has one thread: setenv races with getenv on other threads.
void adopt_own_environment();

// Takes the variables adopt_own_environment set out of what `context` launches with.
void hand_back_user_environment(GAppLaunchContext* context);

// The environment as the user gave it (without those variables), for a program that replaces
// this one; free it with g_strfreev.
char** user_environment();

}  // namespace tessary::desktop
