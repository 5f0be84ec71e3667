// PluginRegistrar, PluginRegistrarWindows and the RegistrarManager against
// the stand-in engine: one wrapper per handle, plugins ending with their
// registrar, and destruction order.

#include "embedding/plugin_registrar.h"

#include <memory>
#include <string>
#include <vector>

#include "embedding/engine_project.h"
#include "embedding/flutter_engine.h"
#include "embedding/flutter_view_controller.h"
#include "embedding/plugin_registrar_windows.h"
#include "embedding/registrar_manager.h"
#include "gtest/gtest.h"
#include "standin/engine/standin_control.h"
#include "standin/engine/standin_testing.h"

namespace flutter {
namespace {

using standin::test::CallCounts;
using standin::test::HostMessageAt;

// On destruction, records whether what its registrar offers still works: it
// sends a farewell message and reads the view's window.
class FarewellPlugin : public Plugin {
 public:
  FarewellPlugin(PluginRegistrarWindows& registrar, std::vector<HWND>& log)
      : registrar_(registrar), log_(log) {}
  ~FarewellPlugin() override {
    const uint8_t farewell[] = {0xFA};
    registrar_.Messenger()->Send("farewell", farewell, 1, nullptr);
    registrar_.Textures()->UnregisterExternalTexture(12345);
    log_.push_back(registrar_.View()->NativeWindow());
  }

 private:
  PluginRegistrarWindows& registrar_;
  std::vector<HWND>& log_;
};

class PluginRegistrarTest : public ::testing::Test {
 protected:
  standin::test::TemporaryProject project_;
  RegistrarManager& manager_ = RegistrarManager::Instance();
};

TEST_F(PluginRegistrarTest, WrapperForOneHandleIsOneObject) {
  FlutterEngine engine{EngineProject(project_.base_directory())};
  FlutterDesktopPluginRegistrarRef handle = engine.RegistrarForPlugin("Plugin");
  ASSERT_NE(handle, nullptr);
  const StandinCallCounts before = CallCounts();

  PluginRegistrarWindows* first = manager_.WrapperFor(handle);
  PluginRegistrarWindows* second = manager_.WrapperFor(handle);
  EXPECT_EQ(first, second);
  EXPECT_EQ(first->registrar(), handle);
  // The second call built (and dropped) a spare and registered the
  // destruction handler again.
  const StandinCallCounts after = CallCounts();
  EXPECT_EQ(after.registrar_messenger_gets - before.registrar_messenger_gets,
            2u);
  EXPECT_EQ(after.registrar_view_gets - before.registrar_view_gets, 2u);
  EXPECT_EQ(after.destruction_handlers_set - before.destruction_handlers_set,
            2u);
  EXPECT_EQ(after.callbacks_cleared, before.callbacks_cleared);
}

TEST_F(PluginRegistrarTest, WrapperOffersTheRegistrarsMessenger) {
  FlutterEngine engine{EngineProject(project_.base_directory())};
  FlutterDesktopEngineRef handle = StandinLastCreatedEngine();
  PluginRegistrarWindows* registrar =
      manager_.WrapperFor(engine.RegistrarForPlugin("Plugin"));
  int calls = 0;
  registrar->Messenger()->SetHandler(
      "plugin/channel", [&](const uint8_t*, size_t, const ByteReply& reply) {
        ++calls;
        reply(nullptr, 0);
      });
  standin::test::Deliver(handle, "plugin/channel", {1});
  EXPECT_EQ(calls, 1);
  ASSERT_NE(registrar->View(), nullptr);
  EXPECT_EQ(registrar->View()->NativeWindow(), nullptr);  // no view yet
}

TEST_F(PluginRegistrarTest, ShutdownDestroysPluginsWhileTheirToolsExist) {
  std::vector<HWND> farewells;
  FlutterViewController controller(200, 100,
                                   EngineProject(project_.base_directory()));
  FlutterDesktopEngineRef handle = StandinLastCreatedEngine();
  FlutterDesktopPluginRegistrarRef registrar_handle =
      controller.Engine()->RegistrarForPlugin("Farewell");
  PluginRegistrarWindows* registrar = manager_.WrapperFor(registrar_handle);
  registrar->AdoptPlugin(
      std::make_unique<FarewellPlugin>(*registrar, farewells));

  StandinShutDownEngine(handle);  // runs the registrar destruction handlers
  EXPECT_EQ(farewells, std::vector<HWND>({controller.View()->NativeWindow()}));
  auto farewell = HostMessageAt(handle, 0);
  ASSERT_TRUE(farewell.has_value());
  EXPECT_EQ(farewell->channel, "farewell");

  // The handle now has no wrapper: the next WrapperFor builds a fresh one,
  // whose end does not end the old plugin again.
  RegistrarManager::ForgetRegistrar(registrar_handle);  // ignored
  PluginRegistrarWindows* fresh = manager_.WrapperFor(registrar_handle);
  ASSERT_NE(fresh, nullptr);
  RegistrarManager::ForgetRegistrar(registrar_handle);
  EXPECT_EQ(farewells.size(), 1u);
}

TEST_F(PluginRegistrarTest, ViewControllerDestructionEndsThePlugins) {
  std::vector<HWND> farewells;
  auto controller = std::make_unique<FlutterViewController>(
      200, 100, EngineProject(project_.base_directory()));
  PluginRegistrarWindows* registrar =
      manager_.WrapperFor(controller->Engine()->RegistrarForPlugin("Plugin"));
  registrar->AdoptPlugin(
      std::make_unique<FarewellPlugin>(*registrar, farewells));
  HWND view = controller->View()->NativeWindow();
  controller.reset();
  EXPECT_EQ(farewells, std::vector<HWND>({view}));
}

TEST_F(PluginRegistrarTest, PluginsAreDestroyedBeforeTheMessenger) {
  // A registrar of its own (not the manager's): destroying it ends the
  // plugin first, which can still use the messenger.
  FlutterEngine engine{EngineProject(project_.base_directory())};
  FlutterDesktopEngineRef handle = StandinLastCreatedEngine();
  std::vector<HWND> farewells;
  auto registrar = std::make_unique<PluginRegistrarWindows>(
      engine.RegistrarForPlugin("Own"));
  registrar->AdoptPlugin(
      std::make_unique<FarewellPlugin>(*registrar, farewells));
  registrar.reset();
  EXPECT_EQ(farewells.size(), 1u);
  EXPECT_EQ(HostMessageAt(handle, 0)->channel, "farewell");
}

}  // namespace
}  // namespace flutter
