/*
 * Builds the paths by plain concatenation; each suffix brings its own backslash.
 */
#include "embedding/engine_project.h"

namespace flutter {

EngineProject::EngineProject(const std::wstring& base_directory)
    : assets_path_(base_directory + L"\\flutter_assets"),
      icu_data_path_(base_directory + L"\\icudtl.dat"),
      aot_library_path_(base_directory + L"\\app.so") {}

}  // namespace flutter
