// Resource identifiers of the host executable, shared by the resource
// script and the code that loads them.
#ifndef ORVELLA_SHELL_RESOURCES_RESOURCE_H_
#define ORVELLA_SHELL_RESOURCES_RESOURCE_H_

// The application icon group: 16, 24, 32, 48 and 256 pixel images.
#define IDI_APP_ICON 101

#endif  // ORVELLA_SHELL_RESOURCES_RESOURCE_H_
