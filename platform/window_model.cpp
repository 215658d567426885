/*
 * Keeps one provider function and asks it again at each toolkit() call; null until one is set.
 */
#include "platform/window_model.h"

namespace platform::windows {

namespace {

WindowToolkit* (*g_provider)() = nullptr;

}  // namespace

WindowToolkit* toolkit() { return g_provider ? g_provider() : nullptr; }

void use_toolkit(WindowToolkit* (*provider)()) { g_provider = provider; }

}  // namespace platform::windows
