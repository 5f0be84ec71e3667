// Process start-up helpers of the host: the diagnostic console, the command
// line as UTF-8 arguments for the Dart entry point, and UTF-16 to UTF-8.
#ifndef ORVELLA_SHELL_UTILS_H_
#define ORVELLA_SHELL_UTILS_H_

#include <string>
#include <vector>

// Opens a new console and routes stdout and stderr (C stdio, the standard
// stream objects and the engine's own output) to it. Does nothing when no
// console can be allocated. Main thread, at start-up.
void OpenDebugConsole();

// The process's arguments without the program path, as CommandLineToArgvW
// splits the command line, each converted with WideToUtf8; an argument that
// does not convert stays in its place as an empty string. Empty when the
// command line cannot be split, and, without splitting it, when nothing
// follows the program path.
std::vector<std::string> CommandLineArguments();

// Whether anything but spaces and tabs follows the program path on
// |command_line|, the path ending where CommandLineToArgvW ends it: at the
// closing quote when it starts with one, else at the first space or tab.
bool HasArgumentsAfterProgramPath(const wchar_t* command_line);

// The UTF-8 form of the NUL-terminated UTF-16 |text|. Empty for null and for
// ill-formed input (such as an unpaired surrogate): the text is converted
// whole or not at all.
std::string WideToUtf8(const wchar_t* text);

#endif  // ORVELLA_SHELL_UTILS_H_
