"""Plugin modules as a user hands them over, for the packaging tests: small
modules in C, written and built here with the mingw compiler and linked
against the engine library like real plugins. Each module's entry point
listens on its registrar name and answers every message with the standard
encoding of the text user_text(module), which our stand-ins never send
(they answer with their file name).

The modules and entry points are those of the app's plugin list
(plugin_api/plugin_table.cmake).
"""
import os
import re
import shutil
import subprocess

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
CC = "x86_64-w64-mingw32-gcc-posix"
TABLE = os.path.join(ROOT, "plugin_api", "plugin_table.cmake")


def modules():
    """[(module, registrar name, entry point)] of the table's rows that have
    a module of their own, in table order."""
    with open(TABLE, encoding="utf-8") as f:
        rows = re.findall(r'^\s*"([^"|]+)\|([^"|]+)\|([^"|]+)"\s*$',
                          f.read(), re.MULTILINE)
    return [(module, registrar, entry)
            for registrar, entry, module in rows
            if not module.startswith("(")]


def user_text(module):
    return f"the user's own {module}"


def encoded(text):
    """|text| in the standard message format (a short string)."""
    data = text.encode()
    assert len(data) < 254
    return bytes([7, len(data)]) + data


SOURCE = r"""#include <stddef.h>
#include <stdint.h>

#include "engine_api/flutter_windows_api.h"

static const uint8_t kReply[] = {%(reply)s};

static void Answer(FlutterDesktopMessengerRef messenger,
                   const FlutterDesktopMessage* message, void* user_data) {
  (void)user_data;
  FlutterDesktopMessengerSendResponse(messenger, message->response_handle,
                                      kReply, sizeof kReply);
}

__declspec(dllexport) void %(entry)s(
    FlutterDesktopPluginRegistrarRef registrar) {
  FlutterDesktopMessengerSetCallback(
      FlutterDesktopPluginRegistrarGetMessenger(registrar), "%(channel)s",
      Answer, NULL);
}
"""

# A plugin source folder as such plugins are built: a CMake project whose
# shared library target is named after its module, linked against the
# engine library.
SOURCE_PROJECT = """cmake_minimum_required(VERSION 3.21)
project(%(module)s_source C)
add_library(%(module)s SHARED plugin.c)
target_link_libraries(%(module)s PRIVATE flutter_windows orvella_engine_api)
"""


# A plugin source folder written as plugins of the UI engine's ecosystem
# usually are, in C++, to the rules of this build (README, "Your plugin
# modules"): the usual apply_standard_settings, hidden visibility, a
# definition of its own and the bundled-libraries variable set for the
# parent, but linked against this build's engine targets.
CONVENTIONAL_PROJECT = """cmake_minimum_required(VERSION 3.14)
set(PROJECT_NAME "%(module)s_source")
project(${PROJECT_NAME} LANGUAGES CXX)
set(PLUGIN_NAME "%(module)s")
add_library(${PLUGIN_NAME} SHARED "plugin.cpp")
apply_standard_settings(${PLUGIN_NAME})
set_target_properties(${PLUGIN_NAME} PROPERTIES CXX_VISIBILITY_PRESET hidden)
target_compile_definitions(${PLUGIN_NAME} PRIVATE FLUTTER_PLUGIN_IMPL)
target_link_libraries(${PLUGIN_NAME} PRIVATE %(links)s)
set(%(module)s_bundled_libraries "" PARENT_SCOPE)
"""

# What such a plugin links in its own app's build.
ECOSYSTEM_LINKS = "flutter flutter_wrapper_plugin"


def write_conventional_source_folder(folder, module, registrar, entry,
                                     links="flutter_windows "
                                           "orvella_engine_api"):
    """A plugin source folder for |module| in the ecosystem's usual form,
    linking |links|."""
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "plugin.cpp"), "w") as f:
        f.write(module_source(module, registrar, entry).replace(
            "__declspec(dllexport)", 'extern "C" __declspec(dllexport)'))
    with open(os.path.join(folder, "CMakeLists.txt"), "w") as f:
        f.write(CONVENTIONAL_PROJECT % {"module": module, "links": links})


def write_readme_example_folder(folder):
    """The README's example plugin source folder ("A plugin's own
    CMakeLists.txt"), its CMakeLists.txt as the README has it and a
    plugin.cpp for its module; returns the module's row (module, registrar
    name, entry point)."""
    with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as f:
        readme = f.read()
    section = readme[readme.index("### A plugin's own CMakeLists.txt"):]
    block = re.search(r"\n\n((?:    .*\n)+)", section).group(1)
    project = "".join(line[4:] + "\n" for line in block.splitlines())
    module = re.search(r"add_library\((\w+) SHARED", project).group(1)
    (row,) = [row for row in modules() if row[0] == module]
    write_conventional_source_folder(folder, *row)
    with open(os.path.join(folder, "CMakeLists.txt"), "w") as f:
        f.write(project)
    return row


def module_source(module, registrar, entry):
    reply = ", ".join(str(b) for b in encoded(user_text(module)))
    return SOURCE % {"reply": reply, "entry": entry, "channel": registrar}


# A helper shared library of a plugin source folder, which the module
# links and calls (an exported function keeps the call, and so the import).
HELPER_SOURCE = """const char* %(helper)s_text(void) { return "%(text)s"; }
"""
HELPER_CALL = """
const char* %(helper)s_text(void);
__declspec(dllexport) const char* %(module)s_uses_its_helper(void) {
  return %(helper)s_text();
}
"""
HELPER_PROJECT = """add_library(%(helper)s SHARED helper.c)
target_link_libraries(%(module)s PRIVATE %(helper)s)
"""


def helper_name(module):
    """The target of |module|'s helper library (write_source_folder)."""
    return module + "_helper"


def helper_text(module):
    return f"the helper library of {module}"


def write_source_folder(folder, module, registrar, entry, helper=False):
    """A plugin source folder for |module| (ORVELLA_PLUGIN_SOURCES); with
    |helper|, the module links a shared library the folder also builds
    (helper_name(module), holding helper_text(module))."""
    os.makedirs(folder, exist_ok=True)
    names = {"module": module, "helper": helper_name(module),
             "text": helper_text(module)}
    with open(os.path.join(folder, "plugin.c"), "w") as f:
        f.write(module_source(module, registrar, entry))
        if helper:
            f.write(HELPER_CALL % names)
    with open(os.path.join(folder, "CMakeLists.txt"), "w") as f:
        f.write(SOURCE_PROJECT % names)
        if helper:
            f.write(HELPER_PROJECT % names)
    if helper:
        with open(os.path.join(folder, "helper.c"), "w") as f:
            f.write(HELPER_SOURCE % names)


def build_module(folder, module, registrar, entry, engine_import_library,
                 import_library=None):
    """Builds |folder|/|module|.dll, and, if named, its import library as
    |import_library| (a file name in |folder|): lib*.dll.a and *.dll.a by
    the linker, *.lib in the MSVC form by llvm-dlltool."""
    source = os.path.join(folder, module + ".c")
    with open(source, "w") as f:
        f.write(module_source(module, registrar, entry))
    dll = os.path.join(folder, module + ".dll")
    command = [CC, "-shared", "-O2", "-Wall", "-Werror", "-I", ROOT,
               "-o", dll, source, engine_import_library]
    if import_library and import_library.endswith(".a"):
        command.append("-Wl,--out-implib," +
                       os.path.join(folder, import_library))
    compiled = subprocess.run(command, capture_output=True, text=True,
                              timeout=120)
    if compiled.returncode != 0:
        raise RuntimeError(f"{module}: {compiled.stderr}")
    if import_library and import_library.endswith(".lib"):
        definition = os.path.join(folder, module + ".def")
        with open(definition, "w") as f:
            subprocess.run(["gendef", "-", dll], stdout=f, check=True,
                           stderr=subprocess.DEVNULL, timeout=60)
        subprocess.run(["llvm-dlltool-14", "-m", "i386:x86-64", "-d",
                        definition, "-D", module + ".dll", "-l",
                        os.path.join(folder, import_library)],
                       check=True, timeout=60)
        os.remove(definition)
    os.remove(source)
    return dll


def write_engine_folders(work, dll, import_library):
    """An engine folder (|dll|, |import_library| and ICU data) and an app
    bundle in |work|, as a user hands them over; returns both paths."""
    engine = os.path.join(work, "engine")
    bundle = os.path.join(work, "bundle")
    os.makedirs(engine)
    os.makedirs(os.path.join(bundle, "flutter_assets"))
    shutil.copy(dll, engine)
    shutil.copy(import_library, engine)
    for path in (os.path.join(engine, "icudtl.dat"),
                 os.path.join(bundle, "app.so")):
        with open(path, "w") as f:
            f.write("data\n")
    return engine, bundle


# The import library forms a folder may hold, by index.
IMPORT_FORMS = ["lib{}.dll.a", "{}.dll.a", "{}.lib", None]


def build_folder(folder, engine_import_library, rows=None, forms=None):
    """A plugins folder with a module for each of |rows| (default: every
    module of the table); the i-th module's import library takes the form
    forms[i] (an IMPORT_FORMS pattern or None: the DLL alone), by default
    the forms in turn. Returns {module: dll path}."""
    rows = modules() if rows is None else rows
    os.makedirs(folder, exist_ok=True)
    built = {}
    for index, (module, registrar, entry) in enumerate(rows):
        form = (forms[index] if forms is not None
                else IMPORT_FORMS[index % len(IMPORT_FORMS)])
        built[module] = build_module(
            folder, module, registrar, entry, engine_import_library,
            form.format(module) if form else None)
    return built
