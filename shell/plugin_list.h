// RegisterPluginList: connects every native plugin that the Dart side uses
// to the engine, once per host window creation.
#ifndef ORVELLA_SHELL_PLUGIN_LIST_H_
#define ORVELLA_SHELL_PLUGIN_LIST_H_

#include "embedding/plugin_registry.h"

// Asks |registry| for one registrar per plugin name, in ascending name
// order, and hands each to its plugin's entry point. Main thread, during
// window creation.
void RegisterPluginList(flutter::PluginRegistry* registry);

#endif  // ORVELLA_SHELL_PLUGIN_LIST_H_
