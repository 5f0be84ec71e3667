// EngineProject: what the engine runs: the asset bundle, the ICU data, the
// compiled Dart library, and the Dart entry point with its arguments.
#ifndef ORVELLA_EMBEDDING_ENGINE_PROJECT_H_
#define ORVELLA_EMBEDDING_ENGINE_PROJECT_H_

#include <string>
#include <vector>

namespace flutter {

// A plain value, copied whole. Paths are wide text (UTF-16 on Windows) and
// are kept as given, relative or not; the engine resolves them.
class EngineProject {
 public:
  // Paths below |base_directory|: "\flutter_assets", "\icudtl.dat" and
  // "\app.so". The entry point name is empty and there are no arguments.
  explicit EngineProject(const std::wstring& base_directory);

  const std::wstring& assets_path() const { return assets_path_; }
  const std::wstring& icu_data_path() const { return icu_data_path_; }
  const std::wstring& aot_library_path() const { return aot_library_path_; }
  const std::string& entry_point() const { return entry_point_; }

  // UTF-8 strings for the Dart entry point, in order.
  const std::vector<std::string>& entry_point_arguments() const {
    return entry_point_arguments_;
  }
  void set_entry_point_arguments(std::vector<std::string> arguments) {
    entry_point_arguments_ = std::move(arguments);
  }

 private:
  std::wstring assets_path_;
  std::wstring icu_data_path_;
  std::wstring aot_library_path_;
  std::string entry_point_;
  std::vector<std::string> entry_point_arguments_;
};

}  // namespace flutter

#endif  // ORVELLA_EMBEDDING_ENGINE_PROJECT_H_
